#include "platform/gtk/GLibMainQueue.hpp"

#include <cstdint>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tavrin::gtk {

namespace {

struct Timer {
    gint64 dueUs;
    std::uint64_t sequence;
    platform::Task task;
    bool operator>(const Timer& other) const {
        return dueUs != other.dueUs ? dueUs > other.dueUs : sequence > other.sequence;
    }
};

/// The one source that carries a queue's timers: ready at the earliest due
/// time, so timers fire in due order whatever the load (separate timeout
/// sources that fall due in the same iteration would run in posting order).
struct TimerSource {
    GSource base;
    std::weak_ptr<GLibMainQueue::State>* state;
};

}  // namespace

/// What the queue's sources share. It is the queue the tasks run as, so a task
/// that outlives the public object (the queue released from its own task)
/// still has a live queue to be current on and to report under.
struct GLibMainQueue::State final : platform::MainQueue, std::enable_shared_from_this<State> {
    GMainContext* context;
    std::thread::id thread = std::this_thread::get_id();

    std::mutex mutex;
    bool closed = false;
    /// Posted idle sources not yet dispatched, each with a reference of ours.
    std::unordered_set<GSource*> idles;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers;
    std::uint64_t nextSequence = 0;
    GSource* timerSource = nullptr;

    explicit State(GMainContext* given) : context(g_main_context_ref(given ? given : g_main_context_default())) {}
    ~State() override { g_main_context_unref(context); }

    void async(platform::Task task) override;
    void asyncAfter(std::chrono::nanoseconds delay, platform::Task task) override;
    bool isCurrent() const override {
        return platform::CurrentQueueScope::isActive(this) || std::this_thread::get_id() == thread;
    }
    std::string label() const override { return "main"; }

    void start();
    void close();
    void runDueTimers(gint64 now);
};

namespace {

struct IdleTask {
    std::shared_ptr<GLibMainQueue::State> state;
    platform::Task task;
    GSource* source;
};

gboolean runIdleTask(gpointer data) {
    auto* idle = static_cast<IdleTask*>(data);
    auto& state = *idle->state;
    {
        std::lock_guard lock(state.mutex);
        // Gone from the set: the queue closed and removes this source.
        if (state.closed || state.idles.erase(idle->source) == 0) return G_SOURCE_REMOVE;
    }
    g_source_unref(idle->source);
    platform::runQueueTask(state, idle->task);
    return G_SOURCE_REMOVE;
}

// Called by GLib outside its context lock, and never under the queue's mutex:
// the task's captures may post again as they are released.
void releaseIdleTask(gpointer data) { delete static_cast<IdleTask*>(data); }

gboolean dispatchTimers(GSource* source, GSourceFunc, gpointer) {
    auto* timer = reinterpret_cast<TimerSource*>(source);
    if (auto state = timer->state->lock()) state->runDueTimers(g_source_get_time(source));
    return G_SOURCE_CONTINUE;
}

void finalizeTimers(GSource* source) {
    auto* timer = reinterpret_cast<TimerSource*>(source);
    delete timer->state;
    timer->state = nullptr;
}

GSourceFuncs timerFuncs = {nullptr, nullptr, dispatchTimers, finalizeTimers, nullptr, nullptr};

}  // namespace

void GLibMainQueue::State::start() {
    timerSource = g_source_new(&timerFuncs, sizeof(TimerSource));
    reinterpret_cast<TimerSource*>(timerSource)->state = new std::weak_ptr<State>(weak_from_this());
    g_source_set_priority(timerSource, G_PRIORITY_DEFAULT);
    g_source_set_name(timerSource, "tavrin main queue timers");
    g_source_set_ready_time(timerSource, -1);
    g_source_attach(timerSource, context);
}

void GLibMainQueue::State::async(platform::Task task) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "tavrin main queue task");
    {
        std::lock_guard lock(mutex);
        if (closed) {
            g_source_unref(source);
            return;  // the task is released with this call, outside the lock
        }
        idles.insert(g_source_ref(source));
    }
    g_source_set_callback(source, runIdleTask, new IdleTask{shared_from_this(), std::move(task), source},
                          releaseIdleTask);
    g_source_attach(source, context);
    g_source_unref(source);
}

void GLibMainQueue::State::asyncAfter(std::chrono::nanoseconds delay, platform::Task task) {
    // Whole milliseconds, rounded up, as a GLib timeout would wait.
    const auto ms = delay.count() <= 0 ? 0 : (delay.count() + 999'999) / 1'000'000;
    const gint64 due = g_get_monotonic_time() + ms * 1000;
    std::lock_guard lock(mutex);
    if (closed) return;
    const bool earliest = timers.empty() || due < timers.top().dueUs;
    timers.push(Timer{due, nextSequence++, std::move(task)});
    if (earliest) g_source_set_ready_time(timerSource, due);
}

void GLibMainQueue::State::runDueTimers(gint64 now) {
    std::unique_lock lock(mutex);
    while (!closed && !timers.empty() && timers.top().dueUs <= now) {
        // priority_queue::top is const; the task is moved out through a copy of the node.
        Timer timer = timers.top();
        timers.pop();
        lock.unlock();
        platform::runQueueTask(*this, timer.task);
        timer.task = nullptr;  // its captures may post: released outside the lock
        lock.lock();
    }
    if (!closed) g_source_set_ready_time(timerSource, timers.empty() ? -1 : timers.top().dueUs);
}

void GLibMainQueue::State::close() {
    std::unordered_set<GSource*> pending;
    decltype(timers) dropped;
    GSource* timersToRemove = nullptr;
    {
        std::lock_guard lock(mutex);
        closed = true;
        pending.swap(idles);
        dropped.swap(timers);
        std::swap(timersToRemove, timerSource);
    }
    for (GSource* source : pending) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    if (timersToRemove) {
        g_source_destroy(timersToRemove);
        g_source_unref(timersToRemove);
    }
}

GLibMainQueue::GLibMainQueue(GMainContext* context) : state_(std::make_shared<State>(context)) { state_->start(); }

GLibMainQueue::~GLibMainQueue() { state_->close(); }

void GLibMainQueue::async(platform::Task task) { state_->async(std::move(task)); }

void GLibMainQueue::asyncAfter(std::chrono::nanoseconds delay, platform::Task task) {
    state_->asyncAfter(delay, std::move(task));
}

bool GLibMainQueue::isCurrent() const { return state_->isCurrent(); }

GMainContext* GLibMainQueue::context() const { return state_->context; }

}  // namespace tavrin::gtk
