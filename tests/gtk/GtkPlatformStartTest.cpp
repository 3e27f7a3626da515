// Where a GTK host makes the platform. This program never initialises GTK
// before its test, which makes the platform where a GtkApplication host
// first would, in main() before g_application_run(): refused, with where to
// make it instead, in C++ and in C; then in the application's "startup",
// where it works, its clipboard too.

#include "GtkTestSupport.hpp"

#include "handler/SystemServiceHandler.hpp"
#include "platform/gtk/GtkPasteboard.hpp"
#include "platform/gtk/GtkPlatform.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/tavrin.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavrin::gtk {
namespace {

const std::string kWhere =
    "was called before GTK was initialised: call it after gtk_init(), or, in a GtkApplication, from its "
    "\"startup\" or \"activate\" handler";

linux_::LinuxPlatformOptions options() {
    linux_::LinuxPlatformOptions o;
    o.bundleIdentifier = "com.example.early";
    o.shortVersionString = "1.0";
    o.backgroundThreads = 1;
    return o;
}

TEST(GtkPlatformStart, BeforeGtkIsInitialisedItIsRefusedWithWhereToMakeItAndInStartupItWorks) {
    ASSERT_FALSE(gtk_is_initialized()) << "nothing in this program may initialise GTK before this test";
    test::LogCapture log;

    // C++: an exception that says where, and nothing made.
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string what;
    };
    const Case cases[] = {
        {"the platform", [] { makePlatform({options(), nullptr, Authenticators::none}); }, "gtk::makePlatform() " + kWhere},
        {"the clipboard alone", [] { GtkPasteboard pasteboard; },
         "GtkPasteboard: there is no display: make it after gtk_init(), or, in a GtkApplication, from its "
         "\"startup\" or \"activate\" handler"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> thrown;
        try {
            c.make();
        } catch (const std::logic_error& error) {
            thrown = error.what();
        }
        EXPECT_EQ(thrown, c.what);
    }
    // C: a status other than TAVRIN_OK, and the console line names the C call.
    EXPECT_EQ(tavrin_gtk_install_platform("com.example.early", "1.0"), TAVRIN_FAILED);
    EXPECT_TRUE(log.contains("TavrinVerify C interface: tavrin_gtk_install_platform: tavrin_gtk_install_platform() " +
                             kWhere))
        << ::testing::PrintToString(log.lines());
    EXPECT_THROW(platform::current(), std::logic_error) << "nothing installed";
    EXPECT_FALSE(gtk_is_initialized()) << "refusing initialised nothing";

    // The same calls in the application's "startup", where GTK is up: the
    // platform comes, and its clipboard takes the page's copy.
    struct Outcome {
        std::shared_ptr<platform::Platform> platform;
        std::optional<std::string> copyAnswer;
        std::optional<std::string> clipboard;
        tavrin_status c = TAVRIN_FAILED;
    } outcome;
    GtkApplication* app = gtk_application_new("com.example.early", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        out->c = tavrin_gtk_install_platform("com.example.early", "1.0");
        out->platform = makePlatform({options(), nullptr, Authenticators::none});
        SystemServiceHandler(out->platform).copyToClipboard(boost::json::object{{"text", "copied"}}, [&](auto answer) {
            out->copyAnswer = answer.jsonString();
        });
        out->clipboard = test::readClipboardText(std::dynamic_pointer_cast<GtkPasteboard>(out->platform->pasteboard)->clipboard());
    }), &outcome);
    g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
    g_application_run(G_APPLICATION(app), 0, nullptr);
    g_object_unref(app);
    EXPECT_EQ(outcome.c, TAVRIN_OK);
    EXPECT_TRUE(outcome.platform);
    EXPECT_EQ(outcome.copyAnswer, R"({"success":true,"message":"success"})");
    EXPECT_EQ(outcome.clipboard, "copied");
    outcome.platform.reset();
    platform::install(nullptr);
}

}  // namespace
}  // namespace tavrin::gtk
