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
/// Text another client holds comes by a round trip to that client, through
/// the main loop. `readString` asks at once and answers when the text
/// arrives: on X11 the text of a client that took the clipboard before this
/// process started is there at once, though GDK does not yet know its
/// formats; where there is nothing to read yet, it reads again each time the
/// clipboard changes. It answers nothing once `readTimeout` has passed (with
/// a console line when an owner was asked and did not answer). `string()`
/// asks once and keeps the main loop running (so other main-loop work goes
/// on) until the answer, at most `readTimeout`. Text this process set is
/// read from its provider at once. Called from another thread, reads and
/// writes run on the main thread; `string()` waits for it at most
/// `readTimeout`, and `readString` answers there.
///
/// Made without a display (before gtk_init()) it throws std::logic_error.
/// `setString` on the main thread throws std::runtime_error when the display
/// does not let the app take the clipboard; from another thread the write is
/// queued and a refusal only logged.
class TAVRIN_API GtkPasteboard final : public platform::Pasteboard {
public:
    explicit GtkPasteboard(GdkDisplay* display = nullptr,
                           std::chrono::milliseconds readTimeout = std::chrono::seconds(2));
    ~GtkPasteboard() override;
    GtkPasteboard(const GtkPasteboard&) = delete;
    GtkPasteboard& operator=(const GtkPasteboard&) = delete;

    std::optional<std::string> string() const override;
    void readString(StringReceiver receive) const override;
    void setString(const std::string& text) override;

    GdkClipboard* clipboard() const { return clipboard_; }

private:
    GdkClipboard* clipboard_;
    std::chrono::milliseconds readTimeout_;
    std::thread::id mainThread_ = std::this_thread::get_id();
};

}  // namespace tavrin::gtk
