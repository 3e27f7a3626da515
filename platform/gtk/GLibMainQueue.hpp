#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/Queue.hpp>

#include <glib.h>

#include <chrono>
#include <memory>
#include <string>

namespace tavrin::gtk {

/// The host's main queue on a GLib main context (the default one unless
/// given), so a GTK host runs the SDK on the loop it already has. Tasks run in
/// idle sources at default priority, always posted (never run inline, also
/// when called on the main thread); timers fire in order of their due time
/// (delays rounded up to whole milliseconds, as GLib timeouts count them).
/// Every task runs through platform::runQueueTask. When the queue goes, its
/// pending tasks and timers are removed from the context and released.
///
/// Make it on the thread that runs the context (the main thread): that thread
/// counts as current also outside the queue's own tasks, since GTK signal
/// handlers and WebKitGTK script messages run there outside any task.
class TAVRIN_API GLibMainQueue final : public platform::MainQueue {
public:
    explicit GLibMainQueue(GMainContext* context = nullptr);
    ~GLibMainQueue() override;
    GLibMainQueue(const GLibMainQueue&) = delete;
    GLibMainQueue& operator=(const GLibMainQueue&) = delete;

    void async(platform::Task task) override;
    void asyncAfter(std::chrono::nanoseconds delay, platform::Task task) override;
    bool isCurrent() const override;
    std::string label() const override { return "main"; }

    /// The context the queue posts to (a new reference is not taken).
    GMainContext* context() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavrin::gtk
