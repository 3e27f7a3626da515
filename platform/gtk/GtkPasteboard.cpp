#include "platform/gtk/GtkPasteboard.hpp"

#include <tavrin/Log.hpp>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tavrin::gtk {

namespace {

using Receiver = platform::Pasteboard::StringReceiver;

/// A thread's `string()` handed to the main thread.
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

/// Text this process set: its provider's, with no round trip.
std::optional<std::string> ownText(GdkContentProvider* own) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    std::optional<std::string> text;
    if (gdk_content_provider_get_value(own, &value, nullptr)) {
        if (const char* s = g_value_get_string(&value)) text = s;
    }
    g_value_unset(&value);
    return text;
}

/// One read of the clipboard's text on the main thread, from its start to its
/// one answer: the read in flight, the bound, and the wait for the clipboard
/// to change while there is nothing to read yet. GLib holds it through each
/// callback it waits for (a reference each); the answer lets go of the bound
/// and the wait, and a read in flight then finishes into nothing. It holds
/// the clipboard, never the pasteboard, which may go first.
class Read : public std::enable_shared_from_this<Read> {
public:
    /// `waitForText`: when nothing can be read yet, read again at each change
    /// of the clipboard until the bound, rather than answer nothing at once.
    static void start(GdkClipboard* clipboard, std::chrono::milliseconds bound, bool waitForText, Receiver receive) {
        std::shared_ptr<Read> read(new Read(clipboard, waitForText, std::move(receive)));
        read->timeout_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(bound.count()), &Read::timedOut,
                                            read->reference(), &Read::release);
        read->attempt();
    }

    ~Read() {
        g_object_unref(cancellable_);
        g_object_unref(clipboard_);
    }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

private:
    Read(GdkClipboard* clipboard, bool waitForText, Receiver receive)
        : clipboard_(GDK_CLIPBOARD(g_object_ref(clipboard))),
          cancellable_(g_cancellable_new()),
          waitForText_(waitForText),
          receive_(std::move(receive)) {}

    gpointer reference() { return new std::shared_ptr<Read>(shared_from_this()); }
    static void release(gpointer data) { delete static_cast<std::shared_ptr<Read>*>(data); }
    static Read& of(gpointer data) { return **static_cast<std::shared_ptr<Read>*>(data); }

    void attempt() {
        if (GdkContentProvider* own = gdk_clipboard_get_content(clipboard_)) return answer(ownText(own));
        // Asked even while GDK knows no text format of the owner's: on X11 it
        // learns them only after the first round trip of its own.
        reading_ = true;
        gdk_clipboard_read_text_async(clipboard_, cancellable_, &Read::readDone, reference());
    }

    static void readDone(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::shared_ptr<Read>> self(static_cast<std::shared_ptr<Read>*>(data));
        Read& read = **self;
        read.reading_ = false;
        GError* error = nullptr;
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, &error);
        std::optional<std::string> got;
        if (text) got = std::string(text);
        g_free(text);
        if (error) g_error_free(error);
        if (read.answered_) return;
        if (got || !read.waitForText_) return read.answer(std::move(got));
        if (!read.changed_)
            read.changed_ = g_signal_connect_data(read.clipboard_, "changed", G_CALLBACK(&Read::changed),
                                                  read.reference(), [](gpointer d, GClosure*) { release(d); },
                                                  GConnectFlags(0));
    }

    static void changed(GdkClipboard*, gpointer data) {
        Read& read = of(data);
        if (!read.answered_ && !read.reading_) read.attempt();
    }

    static gboolean timedOut(gpointer data) {
        Read& read = of(data);
        read.timeout_ = 0;  // GLib removes it as this returns
        if (read.reading_) log("GtkPasteboard: the clipboard's owner did not answer in time");
        read.answer(std::nullopt);
        return G_SOURCE_REMOVE;
    }

    void answer(std::optional<std::string> text) {
        if (answered_) return;
        answered_ = true;
        const auto keep = shared_from_this();  // the handles dropped below may hold the last references
        g_cancellable_cancel(cancellable_);
        if (timeout_) g_source_remove(std::exchange(timeout_, 0));
        if (changed_) g_signal_handler_disconnect(clipboard_, std::exchange(changed_, 0));
        const auto receive = std::move(receive_);
        // A GLib callback must not unwind: what the receiver throws ends here.
        try {
            receive(std::move(text));
        } catch (const std::exception& e) {
            log(std::string("GtkPasteboard: the receiver of the clipboard's text failed: ") + e.what());
        } catch (...) {
            log("GtkPasteboard: the receiver of the clipboard's text failed");
        }
    }

    GdkClipboard* clipboard_;
    GCancellable* cancellable_;
    bool waitForText_;
    Receiver receive_;
    guint timeout_ = 0;
    gulong changed_ = 0;
    bool reading_ = false;
    bool answered_ = false;
};

}  // namespace

namespace {

GdkClipboard* clipboardOf(GdkDisplay* display) {
    if (!display) display = gdk_display_get_default();
    // Before gtk_init() there is no display, and a pasteboard without one
    // would take every text and keep none.
    if (!display)
        throw std::logic_error("GtkPasteboard: there is no display: make it after gtk_init(), or, in a "
                               "GtkApplication, from its \"startup\" or \"activate\" handler");
    return GDK_CLIPBOARD(g_object_ref(gdk_display_get_clipboard(display)));
}

/// Makes `text` the clipboard's content; false when the display refused it
/// (another client holds the clipboard under a later time, the connection is
/// gone). Main thread.
bool writeText(GdkClipboard* clipboard, const std::string& text) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, text.c_str());
    GdkContentProvider* provider = gdk_content_provider_new_for_value(&value);
    g_value_unset(&value);
    const bool written = gdk_clipboard_set_content(clipboard, provider);
    g_object_unref(provider);
    return written;
}

}  // namespace

GtkPasteboard::GtkPasteboard(GdkDisplay* display, std::chrono::milliseconds readTimeout)
    : clipboard_(clipboardOf(display)), readTimeout_(readTimeout) {}

GtkPasteboard::~GtkPasteboard() { g_object_unref(clipboard_); }

void GtkPasteboard::setString(const std::string& text) {
    if (std::this_thread::get_id() == mainThread_) {
        if (!writeText(clipboard_, text)) throw std::runtime_error("the display did not let this app take the clipboard");
        return;
    }
    struct Write {
        GdkClipboard* clipboard;
        std::string text;
    };
    postToMain([](gpointer data) -> gboolean {
        auto* write = static_cast<Write*>(data);
        // No one waits for a thread's write: a refusal is only told here.
        if (!writeText(write->clipboard, write->text))
            log("GtkPasteboard: a text written from another thread did not reach the clipboard: the display did "
                "not let this app take it");
        return G_SOURCE_REMOVE;
    }, new Write{GDK_CLIPBOARD(g_object_ref(clipboard_)), text}, [](gpointer data) {
        auto* write = static_cast<Write*>(data);
        g_object_unref(write->clipboard);
        delete write;
    });
}

void GtkPasteboard::readString(StringReceiver receive) const {
    if (std::this_thread::get_id() == mainThread_) return Read::start(clipboard_, readTimeout_, true, std::move(receive));
    struct Job {
        GdkClipboard* clipboard;
        std::chrono::milliseconds readTimeout;
        StringReceiver receive;
    };
    postToMain([](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        Read::start(job->clipboard, job->readTimeout, true, std::move(job->receive));
        return G_SOURCE_REMOVE;
    }, new Job{GDK_CLIPBOARD(g_object_ref(clipboard_)), readTimeout_, std::move(receive)}, [](gpointer data) {
        auto* job = static_cast<Job*>(data);
        g_object_unref(job->clipboard);
        delete job;
    });
}

std::optional<std::string> GtkPasteboard::string() const {
    if (std::this_thread::get_id() == mainThread_) {
        // The owner answers through the main loop: keep it running until the
        // answer, which the read's own bound makes come.
        struct Outcome {
            bool done = false;
            std::optional<std::string> text;
        };
        const auto outcome = std::make_shared<Outcome>();
        Read::start(clipboard_, readTimeout_, false, [outcome](std::optional<std::string> text) {
            outcome->text = std::move(text);
            outcome->done = true;
        });
        while (!outcome->done) g_main_context_iteration(nullptr, TRUE);
        return outcome->text;
    }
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
        Read::start(job->clipboard, job->readTimeout, false, [handoff = job->handoff](std::optional<std::string> text) {
            std::lock_guard lock(handoff->mutex);
            handoff->text = std::move(text);
            handoff->done = true;
            handoff->finished.notify_all();
        });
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

}  // namespace tavrin::gtk
