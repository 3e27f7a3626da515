#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/NetworkPathMonitor.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <mutex>

namespace tavrin::sim {

/// One simulated monitor, made by SimNetworkPathMonitorFactory, which feeds
/// it the paths a test sets.
class TAVRIN_API SimNetworkPathMonitor final : public platform::NetworkPathMonitor,
                                    public std::enable_shared_from_this<SimNetworkPathMonitor> {
public:
    /// Called by start() with the monitor's queue; gives the path to report
    /// first, or nothing to wait for the next deliver().
    using StartHook = std::function<std::optional<platform::NetworkPath>(const std::shared_ptr<platform::Queue>&)>;
    explicit SimNetworkPathMonitor(StartHook onStart);

    void setPathUpdateHandler(UpdateHandler handler) override;
    void start(std::shared_ptr<platform::Queue> queue) override;
    void cancel() override;

    /// Queues a report of `path` on the monitor's queue, when it is started
    /// and not cancelled.
    void deliver(const platform::NetworkPath& path);

    bool isStarted() const;
    bool isCancelled() const;

private:
    StartHook onStart_;
    mutable std::mutex mutex_;
    UpdateHandler handler_;
    std::shared_ptr<platform::Queue> queue_;
    bool started_ = false;
    bool cancelled_ = false;
};

}  // namespace tavrin::sim
