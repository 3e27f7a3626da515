/*
 * Simulates the network for monitor tests: makeMonitor() creates SimNetworkPathMonitors whose
 * start hook reads the shared State, and setPath() pushes each new path to every monitor still
 * alive. State keeps the current path, the hold flag, a creation count, the queues monitors
 * started on and weak references to the monitors, all under State::mutex. Because monitors are
 * held weakly, the factory never keeps one alive. Because the hook holds State weakly, a monitor
 * started after the factory is gone gets no first report.
 */
#include "platform/sim/SimNetworkPathMonitorFactory.hpp"

namespace tavrin::sim {

// The default network is satisfied over Wi-Fi only.
SimNetworkPathMonitorFactory::SimNetworkPathMonitorFactory()
    : SimNetworkPathMonitorFactory(over({platform::InterfaceType::wifi})) {}

SimNetworkPathMonitorFactory::SimNetworkPathMonitorFactory(platform::NetworkPath initial)
    : state_(std::make_shared<State>()) {
    state_->path = std::move(initial);
}

std::shared_ptr<platform::NetworkPathMonitor> SimNetworkPathMonitorFactory::makeMonitor() {
    std::weak_ptr<State> weakState = state_;
    auto monitor = std::make_shared<SimNetworkPathMonitor>([weakState](const std::shared_ptr<platform::Queue>& queue)
                                                               -> std::optional<platform::NetworkPath> {
        auto state = weakState.lock();
        if (!state) return std::nullopt;
        std::lock_guard lock(state->mutex);
        // The queue is recorded even when the first report is held.
        state->startQueues.push_back(queue);
        // While held, the monitor starts silently and its first report comes from the next
        // setPath().
        if (state->hold) return std::nullopt;
        return state->path;
    });
    std::lock_guard lock(state_->mutex);
    // made counts every monitor created, including destroyed ones; activeMonitors() counts only
    // live, started ones.
    ++state_->made;
    state_->monitors.push_back(monitor);
    return monitor;
}

void SimNetworkPathMonitorFactory::setPath(platform::NetworkPath path) {
    std::vector<std::shared_ptr<SimNetworkPathMonitor>> live;
    {
        std::lock_guard lock(state_->mutex);
        // The path is stored first, so monitors started afterwards report it as their first path.
        state_->path = path;
        for (auto& weak : state_->monitors)
            if (auto monitor = weak.lock()) live.push_back(std::move(monitor));
    }
    // deliver() runs after State::mutex is released, so here no monitor lock is taken while
    // State's lock is held; monitors not started or already cancelled ignore the call.
    for (auto& monitor : live) monitor->deliver(path);
}

platform::NetworkPath SimNetworkPathMonitorFactory::path() const {
    std::lock_guard lock(state_->mutex);
    return state_->path;
}

void SimNetworkPathMonitorFactory::holdFirstReports(bool hold) {
    std::lock_guard lock(state_->mutex);
    state_->hold = hold;
}

std::size_t SimNetworkPathMonitorFactory::monitorsMade() const {
    std::lock_guard lock(state_->mutex);
    return state_->made;
}

std::vector<std::shared_ptr<platform::Queue>> SimNetworkPathMonitorFactory::startQueues() const {
    std::lock_guard lock(state_->mutex);
    return state_->startQueues;
}

std::size_t SimNetworkPathMonitorFactory::activeMonitors() const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    for (const auto& weak : state_->monitors)
        if (auto monitor = weak.lock(); monitor && monitor->isStarted() && !monitor->isCancelled()) ++n;
    return n;
}

platform::NetworkPath SimNetworkPathMonitorFactory::offline() { return {platform::PathStatus::unsatisfied, {}}; }

platform::NetworkPath SimNetworkPathMonitorFactory::over(std::vector<platform::InterfaceType> types) {
    return {platform::PathStatus::satisfied, std::move(types)};
}

}  // namespace tavrin::sim
