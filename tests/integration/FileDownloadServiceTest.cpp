// Downloads into the simulated device's documents folder from a real HTTP
// server on 127.0.0.1, through the Linux curl client.

#include "HttpPeerSupport.hpp"

#include "platform/linux/CurlHttpClient.hpp"
#include "service/FileDownloadService.hpp"

#include <tavrin/platform/AppBundle.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

// What one download completion reported, captured at the moment it ran.
struct Downloaded {
    std::optional<std::string> path;
    // Whether the completion ran on the HTTP client's serial callback queue.
    bool onCallbackQueue = false;
    std::size_t logLinesBefore = 0;  ///< console lines already written when the completion ran
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

class FileDownloadServiceTest : public SimDeviceTest {
protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PEER(missingNodePeers());
        peer = std::make_unique<HttpPeer>();
        callbacks = device.dispatch->makeSerial("http-callbacks");
        // The real curl client is given a serial queue for its completions and is installed before
        // installPlatform so that the services use it.
        device.platform->http = std::make_shared<linux_::CurlHttpClient>(callbacks);
        installPlatform();
        documents = device.appBundle->documentsDirectory();
    }

    Downloaded download(const std::string& url) {
        auto slot = std::make_shared<Slot<Downloaded>>();
        FileDownloadService().fileDownload(url, [slot, this](std::optional<std::string> path) {
            // The current log size is recorded inside the completion, so linesAfter returns only
            // what was written from that point on.
            slot->set({std::move(path), callbacks->isCurrent(), logs.lines().size()});
        });
        auto got = slot->wait();
        EXPECT_TRUE(got) << "no completion";
        // The console line of the outcome follows the completion on the same queue.
        auto flushed = std::make_shared<Slot<bool>>();
        // An empty task on the same serial queue runs after the service's logging that follows the
        // completion; waiting for it means that logging has finished before the lines are read.
        callbacks->async([flushed] { flushed->set(true); });
        flushed->wait();
        EXPECT_EQ(slot->calls(), 1);
        // If no completion arrived, an empty Downloaded is returned, which has no path.
        return got.value_or(Downloaded{});
    }

    /// The console lines written since the completion ran.
    std::vector<std::string> linesAfter(const Downloaded& d) {
        auto lines = logs.lines();
        // The start index is clamped to the log size so it can never pass the end.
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
    // The reported path is absolute.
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
    // A 404 body is saved like any other body.
    const auto got = download(peer->base() + answer(404, "<h1>missing</h1>") + "/gone.txt");
    ASSERT_TRUE(got.path);
    EXPECT_EQ(readFile(*got.path), "<h1>missing</h1>");
}

TEST_F(FileDownloadServiceTest, ANameTheUrlEscapesIsSavedDecodedAndReportedEscaped) {
    const auto got = download(peer->base() + answer(200, "x") + "/my%20file%C3%A9.txt");
    ASSERT_TRUE(got.path) << ::testing::PrintToString(logs.lines());
    // The file is stored under the percent-decoded name but reported under the escaped name it had
    // in the URL.
    EXPECT_EQ(readFile(documents / "my file\xC3\xA9.txt"), "x");
    EXPECT_EQ(*got.path, documents.string() + "/my%20file%C3%A9.txt");
}

TEST_F(FileDownloadServiceTest, TransportFailureCompletesWithNothing) {
    // On this path the peer fails the transport, so no body arrives.
    const auto got = download(peer->base() + "/drop/lost.bin");
    EXPECT_FALSE(got.path);
    EXPECT_TRUE(got.onCallbackQueue);
    EXPECT_EQ(linesAfter(got), std::vector<std::string>{"Failed to download file: The network connection was lost."});
    // A failed transfer leaves no file behind under the name.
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
    // One link points at a real file and one at a file that does not exist. Each must be replaced
    // by a regular file without its target being written or created.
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
    // A file beside the documents folder that a ".." name would reach.
    writeFile(documents.parent_path() / "outside.txt", "outside");
    const std::string marker = "unsafe-name";
    // Each URL lacks a usable last component or is not http(s). Each must complete with no path
    // and exactly one "Failed to download file: " line.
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
    // Expects the peer to have received no request containing the marker before the sentinel's
    // request.
    EXPECT_EQ(peer->countBefore(marker, "sentinel.txt"), 0u);
}

TEST_F(FileDownloadServiceTest, WithoutADocumentsFolderNothingIsSaved) {
    struct NoDocuments : platform::AppBundle {
        std::string bundleIdentifier() const override { return "com.example"; }
        std::string shortVersionString() const override { return "1"; }
        // A documentsDirectory that throws simulates an app with no documents folder.
        fs::path documentsDirectory() const override { throw std::runtime_error("no documents folder"); }
        fs::path dataDirectory() const override { return {}; }
    };
    device.platform->appBundle = std::make_shared<NoDocuments>();
    // installPlatform runs again so the services pick up the replaced bundle.
    installPlatform();
    const auto got = download(peer->base() + answer(200, "x") + "/a.txt");
    EXPECT_FALSE(got.path);
    EXPECT_EQ(linesAfter(got), std::vector<std::string>{"Documents directory not found"});
}

/// A documents folder on another file system than the client's temporary
/// files, so a download cannot be renamed into it and is copied: /dev/shm
/// (tmpfs) or, where the temporary folder is on tmpfs itself, the test's
/// working folder on disk. Removed with its content afterwards.
class DocumentsElsewhere final : public platform::AppBundle {
public:
    DocumentsElsewhere() {
        const auto temp = fs::temp_directory_path();
        // Tries /dev/shm first, then the working folder, and takes the first one whose device id
        // differs from the temporary folder's.
        for (const fs::path& root : {fs::path("/dev/shm"), fs::current_path()}) {
            struct stat tempStat {}, rootStat {};
            if (::stat(temp.c_str(), &tempStat) == 0 && ::stat(root.c_str(), &rootStat) == 0 &&
                tempStat.st_dev != rootStat.st_dev) {
                // The process id and a random number keep concurrent runs from sharing a folder.
                folder_ = root / ("tavrin-documents-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(std::random_device()()));
                fs::create_directories(folder_);
                return;
            }
        }
    }
    ~DocumentsElsewhere() override {
        std::error_code ignored;
        // Errors are ignored so the destructor does not throw; an unset folder is skipped.
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    /// Empty when this machine has no second file system to offer.
    const fs::path& folder() const { return folder_; }

    std::string bundleIdentifier() const override { return "com.example"; }
    std::string shortVersionString() const override { return "1"; }
    fs::path documentsDirectory() const override { return folder_; }
    fs::path dataDirectory() const override { return folder_; }

private:
    fs::path folder_;
};

/// The real client, whose completions run while files may grow to `limit`
/// bytes only (RLIMIT_FSIZE, SIGXFSZ ignored): a full disk for whatever the
/// completion writes, while the download itself was written in full.
class FullDiskAtCompletion final : public platform::HttpClient {
public:
    FullDiskAtCompletion(std::shared_ptr<platform::HttpClient> inner, rlim_t limit)
        : inner_(std::move(inner)), limit_(limit) {}

    void dataTask(platform::HttpRequest request, DataCompletion completion) override {
        inner_->dataTask(std::move(request), std::move(completion));
    }
    void downloadTask(platform::HttpRequest request, DownloadCompletion completion) override {
        // Only the completion runs with the lowered soft RLIMIT_FSIZE; the hard limit is
        // unchanged. Because SIGXFSZ is ignored, a write past the limit fails with an error
        // instead of ending the process. The previous limit and handler are restored afterwards.
        inner_->downloadTask(std::move(request), [completion = std::move(completion), limit = limit_](
                                                     auto file, auto response, auto error) {
            rlimit previous{};
            ::getrlimit(RLIMIT_FSIZE, &previous);
            const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limited{limit, previous.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &limited);
            completion(std::move(file), std::move(response), std::move(error));
            ::setrlimit(RLIMIT_FSIZE, &previous);
            std::signal(SIGXFSZ, previousSignal);
        });
    }
    Bytes contentsOf(const std::string& url, std::optional<std::chrono::milliseconds> limit) override {
        return inner_->contentsOf(url, limit);
    }
    // Returns the inner client's queue, so the completion's queue check in download() still holds.
    std::shared_ptr<platform::Queue> callbackQueue() const override { return inner_->callbackQueue(); }

private:
    std::shared_ptr<platform::HttpClient> inner_;
    rlim_t limit_;
};

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    // Lists hidden entries as well, sorted so the comparisons do not depend on directory order.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FileDownloadServiceTest, AcrossFileSystemsTheFileIsCopiedWholeOverTheOldOne) {
    auto elsewhere = std::make_shared<DocumentsElsewhere>();
    ASSERT_FALSE(elsewhere->folder().empty()) << "no second file system beside " << fs::temp_directory_path();
    device.platform->appBundle = elsewhere;
    installPlatform();
    writeFile(elsewhere->folder() / "report.bin", "old");

    // The peer serves a 1048576-byte body of 'z', which must replace the three-byte "old" file.
    const auto got = download(peer->base() + "/z/1048576/report.bin");

    ASSERT_TRUE(got.path) << ::testing::PrintToString(logs.lines());
    EXPECT_EQ(*got.path, (elsewhere->folder() / "report.bin").string());
    EXPECT_EQ(readFile(elsewhere->folder() / "report.bin"), std::string(1048576, 'z'));
    EXPECT_EQ(linesAfter(got),
              std::vector<std::string>{"File downloaded successfully. Location: file://" + *got.path});
    // Only report.bin may be left, with no temporary copy beside it.
    EXPECT_EQ(entries(elsewhere->folder()), std::vector<std::string>{"report.bin"}) << "no copy left aside";
}

TEST_F(FileDownloadServiceTest, ACopyAcrossFileSystemsThatFailsLeavesNoPartOfTheFile) {
    auto elsewhere = std::make_shared<DocumentsElsewhere>();
    ASSERT_FALSE(elsewhere->folder().empty()) << "no second file system beside " << fs::temp_directory_path();
    device.platform->appBundle = elsewhere;
    // Files are capped at 4096 bytes during the completion, so copying the 65536-byte body fails
    // partway.
    device.platform->http = std::make_shared<FullDiskAtCompletion>(device.platform->http, 4096);
    installPlatform();

    const auto got = download(peer->base() + "/z/65536/big.bin");

    EXPECT_FALSE(got.path);
    const auto lines = linesAfter(got);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("Failed to save file: ", 0), 0u) << lines[0];
    // After the failure the folder is empty: neither the partial copy nor a file under big.bin
    // remains.
    EXPECT_TRUE(entries(elsewhere->folder()).empty()) << ::testing::PrintToString(entries(elsewhere->folder()));
}

// A download whose process died between its copy and its rename left its
// hidden copy behind: the next download removes such leftovers of ours, and
// nothing else, nor a copy another process may still be writing.
TEST_F(FileDownloadServiceTest, TheNextDownloadRemovesOnlyStaleCopiesOfOurOwn) {
    TempDir outside;
    const fs::path target = outside.path() / "target";
    writeFile(target, "outside");
    const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    struct Entry {
        std::string name;
        enum { file, folder, link } kind;
        bool old;
        bool removed;
    };
    // Only old regular files named ".tavrin-download-" followed by at least one digit and nothing
    // else are removed. Recent files, links, folders and any other name are kept.
    const Entry entries[] = {
        {".tavrin-download-1234567", Entry::file, true, true},
        {".tavrin-download-42", Entry::file, true, true},
        {".tavrin-download-99", Entry::file, false, false},  // recently written: perhaps another download's
        {".tavrin-download-7", Entry::link, true, false},
        {".tavrin-download-8", Entry::folder, true, false},
        {".tavrin-download-", Entry::file, true, false},
        {".tavrin-download-12x", Entry::file, true, false},
        {"x.tavrin-download-12", Entry::file, true, false},
        {".tavrin-downloads-12", Entry::file, true, false},
        {"notes.txt", Entry::file, true, false},
    };
    for (const auto& e : entries) {
        const auto path = documents / e.name;
        if (e.kind == Entry::link) {
            fs::create_symlink(target, path);
            continue;
        }
        if (e.kind == Entry::folder) fs::create_directory(path);
        else writeFile(path, "part");
        if (e.old) fs::last_write_time(path, anHourAgo);
    }
    // The target is made old too, so the kept link shows that links are skipped because of their
    // type, not their age.
    fs::last_write_time(target, anHourAgo);

    const auto got = download(peer->base() + answer(200, "new") + "/new.bin");

    ASSERT_TRUE(got.path);
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        // symlink_status inspects the entry itself, so a link counts as present no matter what its
        // target is.
        EXPECT_EQ(fs::exists(fs::symlink_status(documents / e.name)), !e.removed);
    }
    EXPECT_EQ(readFile(target), "outside") << "a link's target is never touched";
    EXPECT_EQ(readFile(documents / "new.bin"), "new");
}

}  // namespace
}  // namespace tavrin::test
