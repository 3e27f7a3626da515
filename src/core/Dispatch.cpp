#include <tavrin/Dispatch.hpp>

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
};

namespace {

// Runs tasks on an executor (the pool itself, or a strand on it).
template <class Executor>
class AsioQueue final : public platform::Queue, public std::enable_shared_from_this<AsioQueue<Executor>> {
public:
    AsioQueue(std::shared_ptr<Dispatch::Impl> impl, Executor executor, std::string label)
        : impl_(std::move(impl)), executor_(std::move(executor)), label_(std::move(label)) {}

    void async(platform::Task task) override {
        boost::asio::post(executor_, [self = this->shared_from_this(), task = std::move(task)] { self->run(task); });
    }

    void asyncAfter(std::chrono::nanoseconds delay, platform::Task task) override {
        auto timer = std::make_shared<boost::asio::steady_timer>(impl_->pool.get_executor(), delay);
        timer->async_wait(boost::asio::bind_executor(
            executor_, [self = this->shared_from_this(), timer, task = std::move(task)](const boost::system::error_code& ec) {
                if (!ec) self->run(task);
            }));
    }

    bool isCurrent() const override { return platform::CurrentQueueScope::isActive(this); }
    std::string label() const override { return label_; }

private:
    void run(const platform::Task& task) {
        platform::CurrentQueueScope scope(this);
        task();
    }

    std::shared_ptr<Dispatch::Impl> impl_;
    Executor executor_;
    std::string label_;
};

using PoolExecutor = boost::asio::thread_pool::executor_type;
using StrandExecutor = boost::asio::strand<PoolExecutor>;

}  // namespace

Dispatch::Dispatch(std::size_t threads) : impl_(std::make_shared<Impl>(threads)) {}

Dispatch::~Dispatch() { shutdown(); }

std::shared_ptr<platform::Queue> Dispatch::global() {
    return std::make_shared<AsioQueue<PoolExecutor>>(impl_, impl_->pool.get_executor(), "global");
}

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
