// The desktop's URL-scheme handler registry, read through GIO from a private
// set of XDG folders, so the machine's own handlers play no part.
#include "platform/linux/GioUrlOpener.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tavrin {
namespace {

// GIO reads the XDG variables once per process, so they are set before any test.
class XdgDesktop final : public ::testing::Environment {
public:
    void SetUp() override {
        const auto root = dir.path();
        const auto apps = root / "data/applications";
        std::filesystem::create_directories(apps);
        std::filesystem::create_directories(root / "config");

        // The handler records the URL it was started with.
        const auto handler = root / "handler.sh";
        std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (root / "opened.txt").string()
                               << ".tmp\" && mv \"" << (root / "opened.txt").string() << ".tmp\" \""
                               << (root / "opened.txt").string() << "\"\n";
        std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
        std::ofstream(apps / "tavrin-demo-handler.desktop")
            << "[Desktop Entry]\nType=Application\nName=Demo handler\nExec=" << handler.string()
            << " %u\nMimeType=x-scheme-handler/uaepassstg;\nNoDisplay=true\n";
        std::ofstream(root / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/uaepassstg=tavrin-demo-handler.desktop\n";

        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
        ::setenv("XDG_CURRENT_DESKTOP", "", 1);
        opened = root / "opened.txt";
    }

    test::TempDir dir;
    static inline std::filesystem::path opened;
};

[[maybe_unused]] auto* const desktop = ::testing::AddGlobalTestEnvironment(new XdgDesktop);

TEST(GioUrlOpener, CanOpenAnswersFromTheSchemeHandlerRegistry) {
    linux_::GioUrlOpener opener;
    struct Case {
        std::string url;
        bool canOpen;
    };
    const Case cases[] = {
        {"uaepassstg://open", true},
        {"UAEPassStg://open?x=1", true},  // schemes ignore letter case
        {"uaepassstg:", true},
        {"uaepass://open", false},
        {"nobody-handles-this://x", false},
        {"no scheme at all", false},
        {"", false},
        {"://missing", false},
        {std::string("uaepassstg://a\0b", 16), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(opener.canOpenURL(c.url), c.canOpen);
    }
}

TEST(GioUrlOpener, OpenStartsTheRegisteredHandlerWithTheUrl) {
    linux_::GioUrlOpener opener;
    std::optional<bool> unhandled;
    opener.open("nobody-handles-this://x", [&](bool ok) { unhandled = ok; });
    EXPECT_EQ(unhandled, false);

    const std::string url = "uaepassstg://resume?url=https%3A%2F%2Fx.test%2Fa&b=$(id)";
    std::optional<bool> handled;
    opener.open(url, [&](bool ok) { handled = ok; });
    ASSERT_EQ(handled, true);
    // The handler is another process; wait for its file (not a timing check).
    for (int i = 0; i < 200 && !std::filesystem::exists(XdgDesktop::opened); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(XdgDesktop::opened);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, url) << "the URL reaches the handler as one argument, untouched by a shell";
}

}  // namespace
}  // namespace tavrin
