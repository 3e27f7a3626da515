#include <tavrin/Dispatch.hpp>

#include "core/QueueTask.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <mutex>

namespace tavrin {

struct Dispatch::Impl {
    explicit Impl(std::size_t threads) : pool(threads) {}
    boost::asio::thread_pool pool;
    std::once_flag joined;
    // One global queue, so isCurrent() answers for every holder of it.
    std::shared_ptr<platform::Queue> global;
};

namespace {

// Runs tasks on an executor (the pool itself, or a strand on it). A queue
// only refers weakly to the pool: pending tasks hold their queue, and a strong
// reference would keep the pool, and so those tasks and what they captured,
// alive forever once it is shut down. Once the Dispatch is gone the queue
// drops what is posted to it.
template <class Executor>
class AsioQueue final : public platform::Queue, public std::enable_shared_from_this<AsioQueue<Executor>> {
public:
    AsioQueue(const std::shared_ptr<Dispatch::Impl>& impl, Executor executor, std::string label)
        : impl_(impl), executor_(std::move(executor)), label_(std::move(label)) {}

    void async(platform::Task task) override {
        // Holding the pool while posting keeps the executor valid for the call.
        const auto impl = impl_.lock();
        if (!impl) return;
        boost::asio::post(executor_, [self = this->shared_from_this(), task = std::move(task)] { self->run(task); });
    }

    void asyncAfter(std::chrono::nanoseconds delay, platform::Task task) override {
        const auto impl = impl_.lock();
        if (!impl) return;
        auto timer = std::make_shared<boost::asio::steady_timer>(impl->pool.get_executor(), delay);
        timer->async_wait(boost::asio::bind_executor(
            executor_, [self = this->shared_from_this(), timer, task = std::move(task)](const boost::system::error_code& ec) {
                if (!ec) self->run(task);
            }));
    }

    bool isCurrent() const override { return platform::CurrentQueueScope::isActive(this); }
    std::string label() const override { return label_; }

private:
    void run(const platform::Task& task) { runQueueTask(*this, task); }

    std::weak_ptr<Dispatch::Impl> impl_;
    Executor executor_;
    std::string label_;
};

using PoolExecutor = boost::asio::thread_pool::executor_type;
using StrandExecutor = boost::asio::strand<PoolExecutor>;

}  // namespace

Dispatch::Dispatch(std::size_t threads) : impl_(std::make_shared<Impl>(threads)) {
    impl_->global = std::make_shared<AsioQueue<PoolExecutor>>(impl_, impl_->pool.get_executor(), "global");
}

Dispatch::~Dispatch() { shutdown(); }

std::shared_ptr<platform::Queue> Dispatch::global() { return impl_->global; }

std::shared_ptr<platform::Queue> Dispatch::makeSerial(std::string label) {
    return std::make_shared<AsioQueue<StrandExecutor>>(impl_, boost::asio::make_strand(impl_->pool.get_executor()),
                                                       std::move(label));
}

void Dispatch::shutdown() {
    // Pending timers would hold join() until they fire; tasks not started are dropped.
    std::call_once(impl_->joined, [this] {
        impl_->pool.stop();
        impl_->pool.join();
    });
}

}  // namespace tavrin
