#include "platform/gtk/GtkPasteboard.hpp"

#include <tavrin/Log.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tavrin::gtk {

namespace {

/// One read's outcome, shared by the reader and GDK's callback (which may
/// come after the reader gave up).
struct Read {
    bool done = false;
    std::optional<std::string> text;
};

/// Work handed to the main thread from another one.
struct Handoff {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    /// The reader gave up waiting: no one wants the text any more.
    bool abandoned = false;
    std::optional<std::string> text;
};

/// Runs `func` on the thread that runs the default context. Never
/// g_main_context_invoke: from a thread while no one holds the context, it
/// would run `func` right there, beside GDK's own thread.
void postToMain(GSourceFunc func, gpointer data, GDestroyNotify destroy) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, func, data, destroy);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace

GtkPasteboard::GtkPasteboard(GdkDisplay* display, std::chrono::milliseconds readTimeout)
    : clipboard_(GDK_CLIPBOARD(g_object_ref(gdk_display_get_clipboard(display ? display : gdk_display_get_default())))),
      readTimeout_(readTimeout) {}

GtkPasteboard::~GtkPasteboard() { g_object_unref(clipboard_); }

void GtkPasteboard::setString(const std::string& text) {
    if (std::this_thread::get_id() == mainThread_) {
        gdk_clipboard_set_text(clipboard_, text.c_str());
        return;
    }
    struct Write {
        GdkClipboard* clipboard;
        std::string text;
    };
    postToMain([](gpointer data) -> gboolean {
        auto* write = static_cast<Write*>(data);
        gdk_clipboard_set_text(write->clipboard, write->text.c_str());
        return G_SOURCE_REMOVE;
    }, new Write{GDK_CLIPBOARD(g_object_ref(clipboard_)), text}, [](gpointer data) {
        auto* write = static_cast<Write*>(data);
        g_object_unref(write->clipboard);
        delete write;
    });
}

std::optional<std::string> GtkPasteboard::string() const {
    if (std::this_thread::get_id() == mainThread_) return readOnMainThread(clipboard_, readTimeout_);
    // The job may run after this read gave up and after the pasteboard went:
    // it holds the clipboard and the time-out itself, never the pasteboard.
    struct Job {
        GdkClipboard* clipboard;
        std::chrono::milliseconds readTimeout;
        std::shared_ptr<Handoff> handoff;
    };
    auto handoff = std::make_shared<Handoff>();
    postToMain([](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        {
            std::lock_guard lock(job->handoff->mutex);
            if (job->handoff->abandoned) return G_SOURCE_REMOVE;
        }
        auto text = readOnMainThread(job->clipboard, job->readTimeout);
        std::lock_guard lock(job->handoff->mutex);
        job->handoff->text = std::move(text);
        job->handoff->done = true;
        job->handoff->finished.notify_all();
        return G_SOURCE_REMOVE;
    }, new Job{GDK_CLIPBOARD(g_object_ref(clipboard_)), readTimeout_, handoff}, [](gpointer data) {
        auto* job = static_cast<Job*>(data);
        g_object_unref(job->clipboard);
        delete job;
    });
    std::unique_lock lock(handoff->mutex);
    if (!handoff->finished.wait_for(lock, readTimeout_, [&] { return handoff->done; })) {
        handoff->abandoned = true;
        log("GtkPasteboard: the main thread did not read the clipboard in time");
        return std::nullopt;
    }
    return handoff->text;
}

std::optional<std::string> GtkPasteboard::readOnMainThread(GdkClipboard* clipboard,
                                                           std::chrono::milliseconds readTimeout) {
    // Our own text is read from its provider, with no round trip.
    if (GdkContentProvider* own = gdk_clipboard_get_content(clipboard)) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, G_TYPE_STRING);
        std::optional<std::string> text;
        if (gdk_content_provider_get_value(own, &value, nullptr)) {
            if (const char* s = g_value_get_string(&value)) text = s;
        }
        g_value_unset(&value);
        return text;
    }
    GdkContentFormats* formats = gdk_clipboard_get_formats(clipboard);
    if (!formats || !gdk_content_formats_contain_gtype(formats, G_TYPE_STRING)) return std::nullopt;

    auto read = std::make_shared<Read>();
    GCancellable* cancellable = g_cancellable_new();
    gdk_clipboard_read_text_async(clipboard, cancellable, [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Read>> read(static_cast<std::shared_ptr<Read>*>(data));
        GError* error = nullptr;
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, &error);
        if (text) (*read)->text = std::string(text);
        g_free(text);
        if (error) g_error_free(error);
        (*read)->done = true;
    }, new std::shared_ptr<Read>(read));

    // The owner answers through the main loop: keep it running, within bounds.
    const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(readTimeout).count();
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    while (!read->done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
    if (!read->done) {
        log("GtkPasteboard: the clipboard's owner did not answer in time");
        g_cancellable_cancel(cancellable);
    }
    g_object_unref(cancellable);
    return read->done ? read->text : std::nullopt;
}

}  // namespace tavrin::gtk
