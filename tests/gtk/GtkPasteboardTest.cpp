// The pasteboard on GdkClipboard under Xvfb, with a second X connection of
// this process as the other client, and the GTK platform bundle.

#include "GtkTestSupport.hpp"

#include "platform/gtk/GLibMainQueue.hpp"
#include "platform/gtk/GtkPasteboard.hpp"
#include "platform/gtk/GtkPlatform.hpp"
#include "platform/gtk/GtkScreens.hpp"
#include "platform/gtk/WebKitWebViews.hpp"
#include "platform/linux/LinuxLocalAuthentication.hpp"
#include "support/PrivateBus.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/Dispatch.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

// A clipboard owner that never answers a read, as a hung client would.
struct StuckProvider {
    // The parent instance comes first, as GObject requires, so the reinterpret_casts below between
    // this struct and GdkContentProvider or GObject land on the same object.
    GdkContentProvider parent_instance;
    // The task of the latest unanswered write request; it is null until the first request,
    // replaced by each later one, and released by dispose.
    GTask* pending;
};
// G_DEFINE_FINAL_TYPE needs a class struct; this one adds nothing to the parent's class.
struct StuckProviderClass {
    GdkContentProviderClass parent_class;
};
// Generates stuck_provider_get_type and stuck_provider_parent_class, and expects the
// stuck_provider_init and stuck_provider_class_init defined below.
G_DEFINE_FINAL_TYPE(StuckProvider, stuck_provider, GDK_TYPE_CONTENT_PROVIDER)

static GdkContentFormats* stuck_provider_ref_formats(GdkContentProvider*) {
    // Both text mime types are advertised, so the other connection hears that text is offered
    // (offersText waits on it) and sends its reads here.
    const char* mimeTypes[] = {"text/plain;charset=utf-8", "text/plain"};
    return gdk_content_formats_new(mimeTypes, 2);
}

// Neither writes to the stream nor calls back: the reader's request stays open, which is the hang
// the test needs; only the newest request is kept.
static void stuck_provider_write_mime_type_async(GdkContentProvider* provider, const char*, GOutputStream*, int,
                                                 GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    auto* self = reinterpret_cast<StuckProvider*>(provider);
    if (self->pending) g_object_unref(self->pending);
    self->pending = g_task_new(provider, nullptr, callback, data);
}

// Reports whatever the held task was answered with; dispose answers with a cancelled error, so
// this then returns FALSE.
static gboolean stuck_provider_write_mime_type_finish(GdkContentProvider*, GAsyncResult* result, GError** error) {
    return g_task_propagate_boolean(G_TASK(result), error);
}

// When the provider goes, a waiting reader gets G_IO_ERROR_CANCELLED instead of waiting forever;
// g_clear_object leaves pending null, so a second dispose does nothing.
static void stuck_provider_dispose(GObject* object) {
    auto* self = reinterpret_cast<StuckProvider*>(object);
    if (self->pending) {
        g_task_return_new_error(self->pending, G_IO_ERROR, G_IO_ERROR_CANCELLED, "gone");
        g_clear_object(&self->pending);
    }
    G_OBJECT_CLASS(stuck_provider_parent_class)->dispose(object);
}

// Only dispose and the three provider methods are replaced; everything else stays the parent's.
static void stuck_provider_class_init(StuckProviderClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = stuck_provider_dispose;
    auto* provider = GDK_CONTENT_PROVIDER_CLASS(klass);
    provider->ref_formats = stuck_provider_ref_formats;
    provider->write_mime_type_async = stuck_provider_write_mime_type_async;
    provider->write_mime_type_finish = stuck_provider_write_mime_type_finish;
}

static void stuck_provider_init(StuckProvider* self) { self->pending = nullptr; }

namespace tavrin::gtk {
namespace {

using namespace std::chrono_literals;

// Each test gets a second X connection, `other`, which plays the other client against the
// fixture's pasteboard.
class GtkPasteboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        other = gdk_display_open(g_getenv("DISPLAY"));
        ASSERT_TRUE(other);
    }
    // The drain comes first so work queued for `other` still runs while its connection is open.
    void TearDown() override {
        test::drainMainContext();
        gdk_display_close(other);
    }

    /// Whether `clipboard` has heard that another client offers text.
    static bool offersText(GdkClipboard* clipboard) {
        // Not local means the formats came from another client rather than from this clipboard's
        // own content; formats may be null.
        GdkContentFormats* formats = gdk_clipboard_get_formats(clipboard);
        return !gdk_clipboard_is_local(clipboard) && formats && gdk_content_formats_contain_gtype(formats, G_TYPE_STRING);
    }

    /// What the other client reads from its clipboard.
    std::optional<std::string> otherReads() { return test::readClipboardText(gdk_display_get_clipboard(other)); }

    // GTK is up before the fixture's members.
    bool gtkUp = (test::initGtk(), true);
    GdkDisplay* other = nullptr;
    // It is made with a null display and a 500 ms bound, the bound the timing checks below measure
    // against; members initialise in declaration order, so gtkUp has run initGtk first.
    GtkPasteboard pasteboard{nullptr, 500ms};
};

TEST_F(GtkPasteboardTest, TextGoesBothWaysBetweenThisAppAndAnotherClient) {
    EXPECT_EQ(pasteboard.string(), std::nullopt) << "nothing holds the clipboard yet";

    // Non-ASCII text checks that UTF-8 crosses both ways unchanged.
    const std::string ours = "Kod: 4711 — ünïcode ✓";
    pasteboard.setString(ours);
    EXPECT_EQ(pasteboard.string(), ours);
    EXPECT_EQ(otherReads(), ours);

    gdk_clipboard_set_text(gdk_display_get_clipboard(other), "from another client");
    // A change of owner reaches this connection only through the main loop, so the test waits
    // before reading.
    ASSERT_TRUE(test::iterateUntil([&] { return offersText(pasteboard.clipboard()); }));
    EXPECT_EQ(pasteboard.string(), "from another client");

    // Setting empty text still takes the clipboard with a text offer, so both sides read "" rather
    // than nothing.
    pasteboard.setString("");
    ASSERT_TRUE(test::iterateUntil([&] { return offersText(gdk_display_get_clipboard(other)); }));
    EXPECT_EQ(pasteboard.string(), "") << "the empty text is a text";
    EXPECT_EQ(otherReads(), "");
}

// Text another client took the clipboard with before this app started: a
// pasteboard on a connection opened after that has not learnt its formats
// yet, and its read asks the owner anyway.
TEST_F(GtkPasteboardTest, TextSetBeforeThePasteboardStartedIsRead) {
    const std::string link = "https://verify.example/deeplink?id=1";
    // The first round reads with string(), the second with readString.
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "readString" : "string");
        // The second round's text differs, so a value left from the first round cannot pass.
        gdk_clipboard_set_text(gdk_display_get_clipboard(other), (link + (async ? "&n=2" : "")).c_str());
        // The flush puts the other client's ownership on the server before the app's connection
        // opens.
        gdk_display_flush(other);
        GdkDisplay* app = gdk_display_open(g_getenv("DISPLAY"));
        ASSERT_TRUE(app);
        {
            GtkPasteboard late(app, 2s);
            if (!async) {
                EXPECT_EQ(late.string(), link);
            } else {
                std::optional<std::optional<std::string>> received;
                late.readString([&](std::optional<std::string> text) { received = std::move(text); });
                EXPECT_FALSE(received) << "another client's text comes through the main loop";
                ASSERT_TRUE(test::iterateUntil([&] { return received.has_value(); }));
                EXPECT_EQ(*received, link + "&n=2");
            }
        }
        // What the read left queued runs before its display is closed.
        test::drainMainContext();
        gdk_display_close(app);
    }
}

// readString waits, within its bound, for text that is not there yet, and
// answers once, on the main thread, also when asked from another thread.
TEST_F(GtkPasteboardTest, ReadStringWaitsForTextWithinItsBound) {
    struct Case {
        const char* name;
        bool fromAThread;
        std::optional<std::string> arrives;  // set by the other client 100 ms in
    };
    for (const auto& c : {Case{"text that arrives", false, "later"}, Case{"from a thread", true, "later too"},
                          Case{"nothing arrives", false, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        // Both clipboards are emptied so each case starts with no owner.
        gdk_clipboard_set_content(gdk_display_get_clipboard(other), nullptr);
        gdk_clipboard_set_content(pasteboard.clipboard(), nullptr);
        test::drainMainContext();
        test::LogCapture log;
        int answers = 0;
        bool onMainThread = false;
        // The "unset" start tells a callback that never ran apart from one that answered nothing.
        std::optional<std::string> received = "unset";
        const auto main = std::this_thread::get_id();
        auto read = [&] {
            pasteboard.readString([&](std::optional<std::string> text) {
                ++answers;
                onMainThread = std::this_thread::get_id() == main;
                received = std::move(text);
            });
        };
        const auto started = std::chrono::steady_clock::now();
        // The thread is joined at once: its request is queued before the loop first runs.
        if (c.fromAThread) std::thread(read).join();
        else read();
        test::iterateFor(100ms);
        EXPECT_EQ(answers, 0);
        if (c.arrives) gdk_clipboard_set_text(gdk_display_get_clipboard(other), c.arrives->c_str());
        // Two seconds leaves room past the 500 ms bound for the no-text case.
        ASSERT_TRUE(test::iterateUntil([&] { return answers > 0; }, 2s));
        EXPECT_EQ(received, c.arrives);
        EXPECT_TRUE(onMainThread);
        if (!c.arrives) {
            EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms) << "answered at its bound";
            // Running out of time with no owner at all is not logged, unlike the stuck owner
            // below.
            EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
        }
        // Going on past the bound shows the callback is not called a second time.
        test::iterateFor(600ms);
        EXPECT_EQ(answers, 1);
    }
}

TEST_F(GtkPasteboardTest, AReadGivesUpOnAnOwnerThatNeverAnswersAndTheLoopGoesOnMeanwhile) {
    GdkContentProvider* stuck = GDK_CONTENT_PROVIDER(g_object_new(stuck_provider_get_type(), nullptr));
    gdk_clipboard_set_content(gdk_display_get_clipboard(other), stuck);
    // Only once the offer is known does a read go to the stuck owner.
    ASSERT_TRUE(test::iterateUntil([&] { return offersText(pasteboard.clipboard()); }));

    GLibMainQueue queue;
    bool otherWorkRan = false;
    // The 50 ms job is queued before the read; it can only run if string() turns the main loop
    // while waiting.
    queue.asyncAfter(50ms, [&] { otherWorkRan = true; });
    test::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pasteboard.string(), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_TRUE(otherWorkRan) << "the main loop kept running while the read waited";
    EXPECT_TRUE(log.contains("GtkPasteboard: the clipboard's owner did not answer in time"));

    // The same for readString: nothing, at its bound, with the same line.
    std::optional<std::optional<std::string>> received;
    pasteboard.readString([&](std::optional<std::string> text) { received = std::move(text); });
    ASSERT_TRUE(test::iterateUntil([&] { return received.has_value(); }, 2s));
    EXPECT_EQ(*received, std::nullopt);
    // There are two lines, one for each read.
    EXPECT_EQ(log.lines().size(), 2u) << ::testing::PrintToString(log.lines());
    // Clearing the content lets the provider go, and its dispose answers the held request.
    gdk_clipboard_set_content(gdk_display_get_clipboard(other), nullptr);
    g_object_unref(stuck);
}

TEST_F(GtkPasteboardTest, OtherThreadsReadAndWriteThroughTheMainThread) {
    pasteboard.setString("main");
    std::optional<std::string> read;
    bool done = false;
    std::thread reader([&] {
        // The thread's read is served by the main thread, which runs only inside the iterateUntil
        // below.
        read = pasteboard.string();
        pasteboard.setString("from a thread");
        done = true;
    });
    ASSERT_TRUE(test::iterateUntil([&] { return done; }));
    reader.join();
    EXPECT_EQ(read, "main");
    // The thread's write reaches the clipboard through the main loop, so it is awaited rather than
    // read at once.
    ASSERT_TRUE(test::iterateUntil([&] { return pasteboard.string() == "from a thread"; }));
}

TEST_F(GtkPasteboardTest, AThreadsReadThatTimedOutLeavesTheMainThreadNothingOfAPasteboardThatWent) {
    // A 50 ms bound makes the thread's read time out quickly.
    auto shortLived = std::make_unique<GtkPasteboard>(nullptr, 50ms);
    shortLived->setString("kept");
    test::LogCapture log;
    // The main loop is not running: the thread's read cannot be served in time.
    std::optional<std::string> read = "unset";
    std::thread([&] { read = shortLived->string(); }).join();
    EXPECT_EQ(read, std::nullopt);
    EXPECT_TRUE(log.contains("GtkPasteboard: the main thread did not read the clipboard in time"));
    shortLived.reset();
    // The request queued for the main thread runs only now, after its pasteboard has been
    // destroyed.
    test::drainMainContext();  // what the read left queued runs now
    // Both pasteboards were made with a null display, so the fixture's one reads what shortLived
    // set.
    EXPECT_EQ(pasteboard.string(), "kept") << "the clipboard itself is untouched";
}

TEST(GtkPlatformTest, OneCallGivesTheGtkServicesWithTheLinuxOnes) {
    test::initGtk();
    // The bundle identifier names the WebKit data directory checked below.
    auto p = makePlatform({.linuxServices = {.bundleIdentifier = "com.example.gtkhost", .shortVersionString = "1.0"}});
    EXPECT_TRUE(std::dynamic_pointer_cast<GLibMainQueue>(p->mainQueue));
    EXPECT_TRUE(std::dynamic_pointer_cast<GtkScreens>(p->screens));
    EXPECT_TRUE(std::dynamic_pointer_cast<GtkPasteboard>(p->pasteboard));
    EXPECT_TRUE(std::dynamic_pointer_cast<WebKitWebViews>(p->webViews));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(g_get_user_data_dir()) / "com.example.gtkhost" /
                                              "WebKit"));
    EXPECT_TRUE(p->http && p->userDefaults && p->deviceFacts && p->appBundle && p->networkPath && p->urlOpener &&
                p->dispatch);
    // Once installed, the platform is platform::current(); the async job shows its queue runs on
    // the loop the tests iterate.
    platform::install(p);
    bool ran = false;
    platform::current()->mainQueue->async([&] { ran = platform::current()->mainQueue->isCurrent(); });
    EXPECT_TRUE(test::iterateUntil([&] { return ran; }));
    // Uninstalling leaves later tests with no platform.
    platform::install(nullptr);
}

TEST(GtkPlatformTest, TheDesktopsAuthenticatorsWhereTheMachineHasThemAndALineForEachLeftOut) {
    test::initGtk();
    struct Case {
        std::string polkit;  // the stand-in's mode; "absent": a bus without polkit
        Authenticators authenticators;
        bool prompt;
        std::vector<std::string> lines;  // console lines that start so
    };
    const Case cases[] = {
        {"approve", Authenticators::system, true, {}},
        {"absent", Authenticators::system, false, {"No device-owner prompt: no polkit authority on the system bus"}},
        {"approve", Authenticators::none, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.polkit);
        test::TempDir dir;
        // The private bus lives in the temporary directory, and SystemBusAddress points the system
        // bus at it for this case.
        test::PrivateBus bus(dir.path());
        test::SystemBusAddress systemBus(bus.address());
        const std::string policy =
            std::string(TAVRIN_PEERS_DIR) + "/../../platform/linux/polkit/com.tavrin.verify.device-owner.policy";
        bus.startService("device-owner-standin.py", {policy, "--polkit", c.polkit});
        test::LogCapture log;
        auto p = makePlatform({.linuxServices = {.bundleIdentifier = "com.example.gtkhost", .shortVersionString = "1.0"},
                               .authenticators = c.authenticators});
        // There is a prompt only when local authentication is the Linux one; the next check
        // requires none at all otherwise.
        const bool prompt = std::dynamic_pointer_cast<linux_::LinuxLocalAuthentication>(p->localAuthentication) != nullptr;
        EXPECT_EQ(prompt, c.prompt);
        EXPECT_EQ(p->localAuthentication != nullptr, c.prompt);
        // Security keys are always looked for; passkeys of this computer where a
        // Secret Service answers on the session bus, which varies by machine.
        EXPECT_EQ(p->authenticator != nullptr, c.authenticators == Authenticators::system);
        std::vector<std::string> said;
        // Only lines starting with either prefix count; rfind(x, 0) == 0 is a prefix test.
        for (const auto& line : log.lines())
            if (line.rfind("No device-owner prompt", 0) == 0 || line.rfind("No passkey authenticator", 0) == 0)
                said.push_back(line);
        ASSERT_EQ(said.size(), c.lines.size());
        // Each kept line must start with the expected one, in the same order.
        for (std::size_t i = 0; i < said.size(); ++i) EXPECT_EQ(said[i].rfind(c.lines[i], 0), 0u) << said[i];
    }
}

}  // namespace
}  // namespace tavrin::gtk
