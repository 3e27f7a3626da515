#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/Pasteboard.hpp>

#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace tavrin::gtk {

/// The general pasteboard on the display's GdkClipboard, text only. Made on
/// the main thread (the one that runs the default main context).
///
/// Reading text another client holds takes a round trip to that client: the
/// read keeps the main loop running (so other main-loop work goes on) until
/// the owner answers or `readTimeout` passes, and then gives nothing. Called
/// from another thread, the read and the write run on the main thread; the
/// read waits for it at most `readTimeout`.
class TAVRIN_API GtkPasteboard final : public platform::Pasteboard {
public:
    explicit GtkPasteboard(GdkDisplay* display = nullptr,
                           std::chrono::milliseconds readTimeout = std::chrono::seconds(2));
    ~GtkPasteboard() override;
    GtkPasteboard(const GtkPasteboard&) = delete;
    GtkPasteboard& operator=(const GtkPasteboard&) = delete;

    std::optional<std::string> string() const override;
    void setString(const std::string& text) override;

    GdkClipboard* clipboard() const { return clipboard_; }

private:
    static std::optional<std::string> readOnMainThread(GdkClipboard* clipboard, std::chrono::milliseconds readTimeout);

    GdkClipboard* clipboard_;
    std::chrono::milliseconds readTimeout_;
    std::thread::id mainThread_ = std::this_thread::get_id();
};

}  // namespace tavrin::gtk
