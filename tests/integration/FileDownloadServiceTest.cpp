// Downloads into the simulated device's documents folder from a real HTTP
// server on 127.0.0.1, through the Linux curl client.

#include "HttpPeerSupport.hpp"

#include "platform/linux/CurlHttpClient.hpp"
#include "service/FileDownloadService.hpp"

#include <tavrin/platform/AppBundle.hpp>

#include <fstream>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

struct Downloaded {
    std::optional<std::string> path;
    bool onCallbackQueue = false;
    std::size_t logLinesBefore = 0;  ///< console lines already written when the completion ran
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

class FileDownloadServiceTest : public SimDeviceTest {
protected:
    void SetUp() override {
        if (!peersAvailable()) GTEST_SKIP() << "node or tests/peers/node_modules missing";
        peer = std::make_unique<HttpPeer>();
        callbacks = device.dispatch->makeSerial("http-callbacks");
        device.platform->http = std::make_shared<linux_::CurlHttpClient>(callbacks);
        installPlatform();
        documents = device.appBundle->documentsDirectory();
    }

    Downloaded download(const std::string& url) {
        auto slot = std::make_shared<Slot<Downloaded>>();
        FileDownloadService().fileDownload(url, [slot, this](std::optional<std::string> path) {
            slot->set({std::move(path), callbacks->isCurrent(), logs.lines().size()});
        });
        auto got = slot->wait();
        EXPECT_TRUE(got) << "no completion";
        // The console line of the outcome follows the completion on the same queue.
        auto flushed = std::make_shared<Slot<bool>>();
        callbacks->async([flushed] { flushed->set(true); });
        flushed->wait();
        EXPECT_EQ(slot->calls(), 1);
        return got.value_or(Downloaded{});
    }

    /// The console lines written since the completion ran.
    std::vector<std::string> linesAfter(const Downloaded& d) {
        auto lines = logs.lines();
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(d.logLinesBefore, lines.size())), lines.end()};
    }

    std::unique_ptr<HttpPeer> peer;
    std::shared_ptr<platform::Queue> callbacks;
    fs::path documents;
    LogCapture logs;
};

TEST_F(FileDownloadServiceTest, SavesTheBodyUnderTheUrlsLastPathComponent) {
    // Neither the query nor a fragment is part of the name.
    const auto got = download(peer->base() + answer(200, "first") + "/report.pdf?version=2#page=3");
    ASSERT_TRUE(got.path);
    EXPECT_EQ(*got.path, (documents / "report.pdf").string());
    EXPECT_EQ(got.path->front(), '/');
    EXPECT_TRUE(got.onCallbackQueue);
    EXPECT_EQ(readFile(documents / "report.pdf"), "first");
    EXPECT_EQ(linesAfter(got),
              std::vector<std::string>{"File downloaded successfully. Location: file://" + *got.path});

    // A second download of the same name replaces the first.
    const auto again = download(peer->base() + answer(200, "second") + "/report.pdf");
    ASSERT_TRUE(again.path);
    EXPECT_EQ(readFile(documents / "report.pdf"), "second");
}

TEST_F(FileDownloadServiceTest, AnErrorPageIsStillADownload) {
    const auto got = download(peer->base() + answer(404, "<h1>missing</h1>") + "/gone.txt");
    ASSERT_TRUE(got.path);
    EXPECT_EQ(readFile(*got.path), "<h1>missing</h1>");
}

TEST_F(FileDownloadServiceTest, ANameTheUrlEscapesIsSavedDecodedAndReportedEscaped) {
    const auto got = download(peer->base() + answer(200, "x") + "/my%20file%C3%A9.txt");
    ASSERT_TRUE(got.path) << ::testing::PrintToString(logs.lines());
    EXPECT_EQ(readFile(documents / "my file\xC3\xA9.txt"), "x");
    EXPECT_EQ(*got.path, documents.string() + "/my%20file%C3%A9.txt");
}

TEST_F(FileDownloadServiceTest, TransportFailureCompletesWithNothing) {
    const auto got = download(peer->base() + "/drop/lost.bin");
    EXPECT_FALSE(got.path);
    EXPECT_TRUE(got.onCallbackQueue);
    EXPECT_EQ(linesAfter(got), std::vector<std::string>{"Failed to download file: The network connection was lost."});
    EXPECT_FALSE(fs::exists(documents / "lost.bin"));
}

TEST_F(FileDownloadServiceTest, AnEntryThatCannotBeRemovedIsLeftAloneAndNothingIsMoved) {
    // A folder with content under the file's name cannot be removed.
    fs::create_directories(documents / "busy.bin");
    writeFile(documents / "busy.bin" / "inner", "keep");
    const auto got = download(peer->base() + answer(200, "new") + "/busy.bin");
    EXPECT_FALSE(got.path);
    const auto lines = linesAfter(got);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Failed to remove existing file: ", 0), 0u) << lines[0];
    EXPECT_TRUE(fs::is_directory(documents / "busy.bin"));
    EXPECT_EQ(readFile(documents / "busy.bin" / "inner"), "keep");
}

TEST_F(FileDownloadServiceTest, ALinkUnderTheNameIsReplacedAndItsTargetLeftAlone) {
    TempDir outside;
    const fs::path target = outside.path() / "target.txt";
    writeFile(target, "outside");
    fs::create_symlink(target, documents / "linked.txt");
    fs::create_symlink(outside.path() / "missing.txt", documents / "dangling.txt");

    for (const std::string name : {"linked.txt", "dangling.txt"}) {
        SCOPED_TRACE(name);
        const auto got = download(peer->base() + answer(200, "fresh") + "/" + name);
        ASSERT_TRUE(got.path);
        EXPECT_FALSE(fs::is_symlink(documents / name));
        EXPECT_EQ(readFile(documents / name), "fresh");
    }
    EXPECT_EQ(readFile(target), "outside");
    EXPECT_FALSE(fs::exists(outside.path() / "missing.txt"));
}

TEST_F(FileDownloadServiceTest, UnsafeOrMissingNamesFetchNothingAndRemoveNothing) {
    // Entries the refused names would point at, which must survive.
    writeFile(documents / "keep.txt", "keep");
    writeFile(documents.parent_path() / "outside.txt", "outside");
    const std::string marker = "unsafe-name";
    const std::vector<std::string> urls = {
        peer->base() + "/",                          // the folder itself
        peer->base() + "/" + marker + "/.",          // likewise
        peer->base() + "/" + marker + "/..",         // the folder above
        peer->base() + "/" + marker + "/%2E%2E",     // the same, escaped
        peer->base() + "/" + marker + "/..%2Foutside.txt",
        peer->base() + "/" + marker + "/a%5Cb",      // a backslash
        peer->base() + "/" + marker + "/a%00b",      // a NUL
        peer->base(),                                // no path at all
        "file:///etc/hostname",                      // not http(s)
        "not a url " + marker,
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        const auto got = download(url);
        EXPECT_FALSE(got.path);
        EXPECT_TRUE(got.onCallbackQueue);
        const auto lines = linesAfter(got);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Failed to download file: ", 0), 0u) << lines[0];
    }
    EXPECT_EQ(readFile(documents / "keep.txt"), "keep");
    EXPECT_EQ(readFile(documents.parent_path() / "outside.txt"), "outside");
    EXPECT_TRUE(fs::is_directory(documents));
    EXPECT_FALSE(fs::exists(documents / "hostname"));

    const auto sentinel = download(peer->base() + answer(200, "ok") + "/sentinel.txt");
    EXPECT_TRUE(sentinel.path);
    EXPECT_EQ(peer->countBefore(marker, "sentinel.txt"), 0u);
}

TEST_F(FileDownloadServiceTest, WithoutADocumentsFolderNothingIsSaved) {
    struct NoDocuments : platform::AppBundle {
        std::string bundleIdentifier() const override { return "com.example"; }
        std::string shortVersionString() const override { return "1"; }
        fs::path documentsDirectory() const override { throw std::runtime_error("no documents folder"); }
        fs::path dataDirectory() const override { return {}; }
    };
    device.platform->appBundle = std::make_shared<NoDocuments>();
    installPlatform();
    const auto got = download(peer->base() + answer(200, "x") + "/a.txt");
    EXPECT_FALSE(got.path);
    EXPECT_EQ(linesAfter(got), std::vector<std::string>{"Documents directory not found"});
}

}  // namespace
}  // namespace tavrin::test
