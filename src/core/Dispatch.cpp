#include <tavrin/Dispatch.hpp>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace tavrin {
namespace {
using PoolExecutor = boost::asio::thread_pool::executor_type;
using StrandExecutor = boost::asio::strand<PoolExecutor>;
}  // namespace

struct Dispatch::Impl {
    explicit Impl(std::size_t threads) : pool(threads) {}

    /// The executor of `queue`: its strand, or the pool for the global queue.
    /// Nothing when the serial queue is no longer registered.
    template <class F>
    void post(const platform::Queue* queue, F&& handler) {
        if (queue == global.get()) return boost::asio::post(pool.get_executor(), std::forward<F>(handler));
        std::optional<StrandExecutor> strand;
        {
            std::lock_guard lock(strandsMutex);
            if (auto found = strands.find(queue); found != strands.end()) strand = found->second;
        }
        if (strand) boost::asio::post(*strand, std::forward<F>(handler));
    }

    // Declared first, destroyed last: every strand and timer below and in
    // pending handlers belongs to the pool's services and must go before it.
    boost::asio::thread_pool pool;
    std::once_flag joined;
    // One global queue, so isCurrent() answers for every holder of it.
    std::shared_ptr<platform::Queue> global;
    // The strands of the serial queues live here rather than in the queues:
    // a queue may outlive its Dispatch, and a strand must not outlive the pool.
    std::mutex strandsMutex;
    std::unordered_map<const platform::Queue*, StrandExecutor> strands;
};

namespace {

// Runs tasks on the pool itself or on a strand of it. A queue only refers
// weakly to the pool: pending tasks hold their queue, and a strong reference
// would keep the pool, and so those tasks and what they captured, alive
// forever once it is shut down. Once the Dispatch is gone the queue drops
// what is posted to it.
class AsioQueue final : public platform::Queue, public std::enable_shared_from_this<AsioQueue> {
public:
    AsioQueue(const std::shared_ptr<Dispatch::Impl>& impl, std::string label) : impl_(impl), label_(std::move(label)) {}

    ~AsioQueue() override {
        if (auto impl = impl_.lock()) {
            std::lock_guard lock(impl->strandsMutex);
            impl->strands.erase(this);
        }
    }

    void async(platform::Task task) override {
        // Holding the pool while posting keeps the executor valid for the call.
        const auto impl = impl_.lock();
        if (!impl) return;
        impl->post(this, [self = shared_from_this(), task = std::move(task)] { self->run(task); });
    }

    void asyncAfter(std::chrono::nanoseconds delay, platform::Task task) override {
        const auto impl = impl_.lock();
        if (!impl) return;
        auto timer = std::make_shared<boost::asio::steady_timer>(impl->pool.get_executor(), delay);
        timer->async_wait([self = shared_from_this(), timer, task = std::move(task)](const boost::system::error_code& ec) {
            if (ec) return;
            // The wait ends on the pool; the task itself runs on this queue.
            if (auto impl = self->impl_.lock()) impl->post(self.get(), [self, task] { self->run(task); });
        });
    }

    bool isCurrent() const override { return platform::CurrentQueueScope::isActive(this); }
    std::string label() const override { return label_; }

private:
    void run(const platform::Task& task) { platform::runQueueTask(*this, task); }

    std::weak_ptr<Dispatch::Impl> impl_;
    std::string label_;
};

}  // namespace

Dispatch::Dispatch(std::size_t threads) : impl_(std::make_shared<Impl>(threads)) {
    impl_->global = std::make_shared<AsioQueue>(impl_, "global");
}

Dispatch::~Dispatch() {
    // A task that held the last reference (through the platform bundle) ends
    // the Dispatch on one of its own threads, which cannot join itself, and
    // the pool must outlive the task that is still running there: stop it
    // here and let a helper thread join it and release it.
    if (impl_->pool.get_executor().running_in_this_thread()) {
        impl_->pool.stop();
        std::thread([impl = std::move(impl_)] { std::call_once(impl->joined, [&] { impl->pool.join(); }); }).detach();
        return;
    }
    shutdown();
}

std::shared_ptr<platform::Queue> Dispatch::global() { return impl_->global; }

std::shared_ptr<platform::Queue> Dispatch::makeSerial(std::string label) {
    auto queue = std::make_shared<AsioQueue>(impl_, std::move(label));
    std::lock_guard lock(impl_->strandsMutex);
    impl_->strands.emplace(queue.get(), boost::asio::make_strand(impl_->pool.get_executor()));
    return queue;
}

void Dispatch::shutdown() {
    // Pending timers would hold join() until they fire; tasks not started are dropped.
    std::call_once(impl_->joined, [this] {
        impl_->pool.stop();
        impl_->pool.join();
    });
}

}  // namespace tavrin
