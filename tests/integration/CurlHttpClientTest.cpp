// The Linux HTTP client against a real HTTP(S) server on 127.0.0.1.

#include "HttpPeerSupport.hpp"
#include "TestCertificates.hpp"

#include "model/DeviceModel.hpp"
#include "platform/linux/CurlHttpClient.hpp"
#include "platform/linux/LinuxPlatform.hpp"

#include <tavrin/Dispatch.hpp>

#include <fstream>
#include <sys/socket.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace tavrin::test {
namespace {

using platform::HttpRequest;
using platform::HttpResponse;
namespace urlerror = platform::urlerror;

// Holds the three optional arguments of a dataTask completion, plus whether the completion ran on
// the client's callback queue.
struct DataOutcome {
    std::optional<Bytes> body;
    std::optional<HttpResponse> response;
    std::optional<Error> error;
    bool onCallbackQueue = false;
};

// Each test gets a fresh HttpPeer and a CurlHttpClient whose completions are posted to one serial
// queue; fetch turns the asynchronous dataTask into a blocking call.
class CurlHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PEER(missingNodePeers());
        peer = std::make_unique<HttpPeer>();
        // The client is built with this queue, and fetch compares the completion's thread against
        // it.
        queue = dispatch.makeSerial("http-callbacks");
        client = std::make_unique<linux_::CurlHttpClient>(queue);
    }

    // An empty DataOutcome is returned when no completion came, so the field checks fail.
    DataOutcome fetch(HttpRequest request) {
        auto slot = std::make_shared<Slot<DataOutcome>>();
        // The queue is captured by value, so the completion can call isCurrent on it.
        client->dataTask(std::move(request), [slot, queue = queue](auto body, auto response, auto error) {
            slot->set({std::move(body), std::move(response), std::move(error), queue->isCurrent()});
        });
        auto outcome = slot->wait();
        EXPECT_TRUE(outcome) << "no completion";
        return outcome.value_or(DataOutcome{});
    }

    // Members are destroyed in reverse order: client first, then peer, then queue, then dispatch.
    // The client therefore goes before the queue and dispatch its completions use.
    Dispatch dispatch{2};
    std::shared_ptr<platform::Queue> queue;
    std::unique_ptr<HttpPeer> peer;
    std::unique_ptr<linux_::CurlHttpClient> client;
};

// A POST with custom headers and a body, answered with 201 and "created".
TEST_F(CurlHttpClientTest, SendsMethodHeadersAndBodyAndDeliversTheAnswerOnItsQueue) {
    HttpRequest request;
    request.url = peer->base() + answer(201, "created") + "/exchange?key=one";
    request.method = "POST";
    // "X-Split" carries a CR LF inside its value, which would end the header line and start a new
    // one.
    request.headers = {{"Content-Type", "application/json"},
                       {"X-Trace", "t-1"},
                       {"X-Split", "v\r\nX-Injected: 1"}};
    request.body = toBytes(R"({"status":"201"})");

    // response->url equals the request URL, since no redirect happens here.
    const auto outcome = fetch(request);
    ASSERT_FALSE(outcome.error) << outcome.error->text();
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode, 201);
    EXPECT_EQ(outcome.response->url, request.url);
    ASSERT_TRUE(outcome.body);
    EXPECT_EQ(toString(*outcome.body), "created");
    EXPECT_TRUE(outcome.onCallbackQueue);

    auto seen = peer->waitForRequest("/exchange?key=one");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "POST");
    EXPECT_EQ(seen->body, R"({"status":"201"})");
    EXPECT_EQ(seen->header("content-type"), "application/json");
    EXPECT_EQ(seen->header("x-trace"), "t-1");
    // No Expect header is added to the POST.
    EXPECT_FALSE(seen->header("expect"));
    // A value that would break the header line is not sent at all.
    EXPECT_FALSE(seen->header("x-split"));
    // The value that would split the line is dropped along with its header, so neither X-Split nor
    // the injected line reaches the server.
    EXPECT_FALSE(seen->header("x-injected"));
}

// An answer with no body gives an empty but present body. 404 and 500 are delivered as responses,
// not errors.
TEST_F(CurlHttpClientTest, EmptyAnswerStillHasABodyAndErrorStatusesAreAnswers) {
    for (int status : {200, 204, 404, 500}) {
        SCOPED_TRACE(status);
        // The empty body is present for each of these statuses, 204 included.
        const auto outcome = fetch({.url = peer->base() + answer(status) + "/empty"});
        ASSERT_FALSE(outcome.error);
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->statusCode, status);
        ASSERT_TRUE(outcome.body);
        EXPECT_TRUE(outcome.body->empty());
    }
}

// The peer's /to/<base64url> path redirects to the decoded target. The response reports the final
// URL, not the starting one.
TEST_F(CurlHttpClientTest, FollowsRedirectsAndReportsTheLastHop) {
    const std::string target = peer->base() + answer(200, "landed") + "/target";
    const auto outcome =
        fetch({.url = peer->base() + "/to/" + base64::encodeUrl(toBytes(target)) + "/start"});
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.response->statusCode, 200);
    EXPECT_EQ(outcome.response->url, target);
    EXPECT_EQ(toString(*outcome.body), "landed");
}

// A redirect to a file URL is refused with kUnsupportedURL, and neither a response nor a body is
// delivered.
TEST_F(CurlHttpClientTest, RedirectToAnotherSchemeIsRefused) {
    const auto outcome =
        fetch({.url = peer->base() + "/to/" + base64::encodeUrl(toBytes("file:///etc/hostname")) + "/start"});
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.response);
    EXPECT_FALSE(outcome.body);
    EXPECT_EQ(outcome.error->domain(), urlerror::kDomain);
    EXPECT_EQ(outcome.error->code(), urlerror::kUnsupportedURL);
}

// A second peer serves TLS with a certificate from a CA trusted for this test. Every case sends a
// Bearer token, to show whether it could have leaked in the clear.
TEST_F(CurlHttpClientTest, RedirectFromHttpsToHttpIsRefusedBeforeAnythingIsSentInTheClear) {
    TempDir dir;
    const auto certs = makeTestCertificates(dir.path(), "IP:127.0.0.1");
    const TrustedCa trusted(certs.caCert);
    HttpPeer tls({{"TLS_CERT", certs.serverCert.string()}, {"TLS_KEY", certs.serverKey.string()}});
    // hop() builds the peer's redirect path to a given URL.
    auto hop = [](const std::string& to) { return "/to/" + base64::encodeUrl(toBytes(to)); };

    struct Case {
        const char* name;
        std::string url;
        std::optional<std::int64_t> error;  // none: followed to the end
    };
    const std::string plainEnd = peer->base() + answer(200, "clear") + "/plain-landing";
    const std::string secureEnd = tls.base("https") + answer(200, "secure") + "/secure-landing";
    // A downgrade from https to http is refused with kSecureConnectionFailed whatever the scheme's
    // case, whatever the redirect status (/s/307, /s/300) and at any depth of the chain. Redirects
    // that stay on https, or move up to it, are followed.
    const Case cases[] = {
        {"https to http", tls.base("https") + hop(plainEnd + "?case=1") + "/start", urlerror::kSecureConnectionFailed},
        {"https to HTTP in capitals", tls.base("https") + hop("HTTP" + plainEnd.substr(4) + "?case=2") + "/start",
         urlerror::kSecureConnectionFailed},
        {"https to http by 307", tls.base("https") + "/s/307" + hop(plainEnd + "?case=4") + "/start",
         urlerror::kSecureConnectionFailed},
        {"https to http by 300", tls.base("https") + "/s/300" + hop(plainEnd + "?case=5") + "/start",
         urlerror::kSecureConnectionFailed},
        {"http to https to http", peer->base() + hop(tls.base("https") + hop(plainEnd + "?case=3") + "/mid") + "/start",
         urlerror::kSecureConnectionFailed},
        {"https to https", tls.base("https") + hop(secureEnd) + "/start", std::nullopt},
        {"http to https", peer->base() + hop(secureEnd) + "/start", std::nullopt},
    };
    // Each case adds a distinct case=N query, so the landing URLs differ between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome =
            fetch({.url = c.url, .headers = {{"Authorization", "Bearer secret-token"}}});
        if (!c.error) {
            ASSERT_FALSE(outcome.error) << outcome.error->text();
            // Allowed chains report the https landing as the final URL.
            EXPECT_EQ(outcome.response->url, secureEnd);
            EXPECT_EQ(toString(*outcome.body), "secure");
            continue;
        }
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), urlerror::kDomain);
        EXPECT_EQ(outcome.error->code(), *c.error) << outcome.error->text();
        EXPECT_FALSE(outcome.response);
        EXPECT_FALSE(outcome.body);
    }
    // The plain peer never saw the token: no request reached the landing.
    fetch({.url = peer->base() + "/sentinel"});
    // "/plain-landing" must not appear before the sentinel, so no refused redirect made a plain
    // request that carried the token.
    EXPECT_EQ(peer->countBefore("/plain-landing", "/sentinel"), 0u);
}

// kMaxDataBodyBytes bounds the decoded bytes a data task keeps. Whether the server declares a
// length, streams chunks or compresses the body makes no difference.
TEST_F(CurlHttpClientTest, ADataTaskKeepsAtMostTheCapInMemoryAndADownloadHasNoCap) {
    const std::size_t cap = platform::HttpClient::kMaxDataBodyBytes;
    auto size = [](std::size_t n) { return "/z/" + std::to_string(n); };
    struct Case {
        const char* name;
        std::string path;
        bool fits;
    };
    // Worked boundaries: a body of cap bytes fits and cap+1 does not. A gzip body that decodes to
    // cap+1 fails however small it travels, and one that decodes to exactly cap fits.
    const Case cases[] = {
        {"exactly the cap", size(cap), true},
        {"one byte more, length declared", size(cap + 1), false},
        {"one byte more, no length", size(cap + 1) + "/chunked", false},
        {"small when compressed, over the cap when decoded", size(cap + 1) + "/gzip", false},
        {"compressed, exactly the cap when decoded", size(cap) + "/gzip/chunked", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = fetch({.url = peer->base() + c.path});
        if (c.fits) {
            ASSERT_FALSE(outcome.error) << outcome.error->text();
            ASSERT_TRUE(outcome.body);
            EXPECT_EQ(outcome.body->size(), cap);
            continue;
        }
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), urlerror::kDomain);
        // Going over the cap is reported as kDataLengthExceedsMaximum, with neither a body nor a
        // response.
        EXPECT_EQ(outcome.error->code(), urlerror::kDataLengthExceedsMaximum) << outcome.error->text();
        EXPECT_FALSE(outcome.body);
        EXPECT_FALSE(outcome.response);
    }

    // The synchronous contentsOf keeps the same cap and reports going over it by throwing.
    try {
        client->contentsOf(peer->base() + size(cap + 1) + "/chunked");
        ADD_FAILURE() << "the synchronous read kept more than the cap";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), urlerror::kDataLengthExceedsMaximum);
    }

    auto slot = std::make_shared<Slot<std::pair<std::uintmax_t, std::optional<Error>>>>();
    // A download writes to a file and has no cap: the same cap+1 chunked body arrives whole. With
    // the error_code overload, a missing file yields the largest uintmax_t, which fails the size
    // check.
    client->downloadTask({.url = peer->base() + size(cap + 1) + "/chunked"}, [slot](auto file, auto, auto error) {
        std::error_code ec;
        slot->set({file ? std::filesystem::file_size(*file, ec) : 0, error});
    });
    const auto got = slot->wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->second);
    EXPECT_EQ(got->first, cap + 1);
}

// Each transport failure maps to an NSURLErrorDomain-style code and still completes on the
// callback queue. ClosedPort gives a port with nothing listening on it.
TEST_F(CurlHttpClientTest, TransportFailuresBecomeUrlLoadingErrors) {
    ClosedPort closed;
    struct Case {
        const char* name;
        std::string url;
        std::chrono::milliseconds timeout;
        std::int64_t code;
    };
    // Only "silent" has a short timeout: /hang never answers, so it alone runs into kTimedOut. The
    // 60 s limits keep the other cases from timing out first.
    const std::vector<Case> cases = {
        {"refused", "http://127.0.0.1:" + std::to_string(closed.port()) + "/x", std::chrono::seconds(60),
         urlerror::kCannotConnectToHost},
        {"dropped", peer->base() + "/drop", std::chrono::seconds(60), urlerror::kNetworkConnectionLost},
        {"silent", peer->base() + "/hang", std::chrono::seconds(1), urlerror::kTimedOut},
        {"tls to plain", peer->base("https") + "/x", std::chrono::seconds(60), urlerror::kSecureConnectionFailed},
        {"other scheme", "file:///etc/hostname", std::chrono::seconds(60), urlerror::kUnsupportedURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = fetch({.url = c.url, .timeout = c.timeout});
        ASSERT_TRUE(outcome.error);
        EXPECT_FALSE(outcome.response);
        EXPECT_FALSE(outcome.body);
        EXPECT_EQ(outcome.error->domain(), urlerror::kDomain);
        EXPECT_EQ(outcome.error->code(), c.code) << outcome.error->text();
        EXPECT_TRUE(outcome.onCallbackQueue);
    }
}

TEST_F(CurlHttpClientTest, UntrustedCertificateIsRefused) {
    TempDir dir;
    const auto key = (dir.path() / "key.pem").string();
    const auto cert = (dir.path() / "cert.pem").string();
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                                " >/dev/null 2>&1";
    // std::system returns 0 only if openssl succeeded.
    ASSERT_EQ(std::system(command.c_str()), 0);
    HttpPeer tls({{"TLS_CERT", cert}, {"TLS_KEY", key}});

    // The refused connection yields kServerCertificateUntrusted and no body.
    const auto outcome = fetch({.url = tls.base("https") + answer(200, "secret")});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), urlerror::kServerCertificateUntrusted) << outcome.error->text();
    EXPECT_FALSE(outcome.body);
}

// A download of a 404 still delivers a file holding the page body, together with the 404 response.
// The file can only be read inside the completion.
TEST_F(CurlHttpClientTest, DownloadDeliversATemporaryFileThatIsRemovedAfterTheCompletion) {
    struct Got {
        std::optional<std::filesystem::path> file;
        std::string contents;
        std::optional<HttpResponse> response;
        std::optional<Error> error;
    };
    auto slot = std::make_shared<Slot<Got>>();
    client->downloadTask({.url = peer->base() + answer(404, "page body") + "/file.bin"},
                         [slot](auto file, auto response, auto error) {
                             // The file is read inside the completion, because it is removed once
                             // the completion returns.
                             Got got{file, {}, response, error};
                             if (file) {
                                 std::ifstream in(*file, std::ios::binary);
                                 got.contents.assign(std::istreambuf_iterator<char>(in), {});
                             }
                             slot->set(std::move(got));
                         });
    auto got = slot->wait();
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->file);
    EXPECT_EQ(got->contents, "page body");
    EXPECT_EQ(got->response->statusCode, 404);
    // The file goes once the completion has returned; a task after it on the
    // same serial queue sees it gone.
    auto after = std::make_shared<Slot<bool>>();
    // The queue is serial, so this task runs only after the completion has returned; by then the
    // file is gone.
    queue->async([after, file = *got->file] { after->set(std::filesystem::exists(file)); });
    EXPECT_EQ(after->wait(), false);
}

// A transfer that fails delivers no file, only the error.
TEST_F(CurlHttpClientTest, FailedDownloadDeliversNoFile) {
    auto slot = std::make_shared<Slot<std::pair<bool, std::optional<Error>>>>();
    client->downloadTask({.url = peer->base() + "/drop/file.bin"},
                         [slot](auto file, auto, auto error) { slot->set({file.has_value(), error}); });
    auto got = slot->wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->first);
    ASSERT_TRUE(got->second);
    EXPECT_EQ(got->second->code(), urlerror::kNetworkConnectionLost);
}

// /hang keeps the request open. Waiting until the peer sees it ensures the transfer is running
// before the client is destroyed.
TEST_F(CurlHttpClientTest, DestroyingTheClientCompletesRunningTasksOnceAsCancelled) {
    auto slot = std::make_shared<Slot<std::optional<Error>>>();
    client->dataTask({.url = peer->base() + "/hang/cancel-me"},
                     [slot](auto, auto, auto error) { slot->set(error); });
    ASSERT_TRUE(peer->waitForRequest("cancel-me"));
    // Destroying the client completes the running task with kCancelled, exactly once; the shared
    // slot outlives the client.
    client.reset();
    auto got = slot->wait();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->code(), urlerror::kCancelled);
    EXPECT_EQ(slot->calls(), 1);
}

// A host that keeps its client in a static until exit, with a transfer still
// running, must exit cleanly: the worker stops before the TLS library is torn
// down. The server is a socket that accepts connections but never answers.
TEST(CurlHttpClientAtExit, AClientStillRunningAtExitLetsTheProcessExitCleanly) {
    // The listener binds port 0 on loopback, so the kernel picks a free port, which getsockname
    // then reads back.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/never-answers";

    // EXPECT_EXIT runs this lambda in a child process. The Dispatch and the client are statics
    // there, so they live until std::exit runs static destructors. kept is constructed after
    // exitDispatch, so it is destroyed first.
    const auto exitWithATransferRunning = [&] {
        static Dispatch exitDispatch(1);
        static std::shared_ptr<linux_::CurlHttpClient> kept;
        kept = std::make_shared<linux_::CurlHttpClient>(exitDispatch.makeSerial("exit"));
        kept->dataTask({.url = url}, [](auto, auto, auto) {});
        // The connection waits in the listener's queue with the TLS handshake begun.
        pollfd pending{listener, POLLIN, 0};
        // poll waits up to 10 s for the connection to reach the listener. If it never comes, the
        // child exits with 3, which fails the exit-code check.
        if (::poll(&pending, 1, 10000) != 1) std::exit(3);
        std::exit(0);
    };
    // Code 0 is expected, and no particular stderr output.
    EXPECT_EXIT(exitWithATransferRunning(),
        ::testing::ExitedWithCode(0), "");
    ::close(listener);
}

// contentsOf returns the body on success and throws an Error carrying the URL-loading code
// otherwise.
TEST_F(CurlHttpClientTest, SynchronousFetchReturnsTheBodyOrThrows) {
    EXPECT_EQ(toString(client->contentsOf(peer->base() + answer(200, "sync body"))), "sync body");
    ClosedPort closed;
    try {
        client->contentsOf("http://127.0.0.1:" + std::to_string(closed.port()) + "/");
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), urlerror::kCannotConnectToHost);
    }
}

// The peer sends 300 bytes at 100 ms each, about 30 s in all. The 800 ms limit is a deadline for
// the whole read, so steady progress does not extend it.
TEST_F(CurlHttpClientTest, SynchronousFetchWithALimitEndsByThenHoweverSteadilyBytesCome) {
    // A body of 300 bytes, one every 100 ms: progress all the time, done after 30 s.
    const std::string trickle = peer->base() + answer(200, std::string(300, 'z')) + "/trickle/100";
    const auto start = std::chrono::steady_clock::now();
    try {
        client->contentsOf(trickle, std::chrono::milliseconds(800));
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), urlerror::kTimedOut);
    }
    // Finishing well under 15 s shows the read stopped at its limit rather than when the body
    // ended.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // A limit the answer keeps to changes nothing.
    EXPECT_EQ(toString(client->contentsOf(peer->base() + answer(200, "in time"), std::chrono::seconds(20))), "in time");
}

// makePlatform supplies an HTTP client whose callback queue is not the test thread.
// DeviceModel::fromURL is given an http URL, and the parsed fields match the JSON served.
TEST_F(CurlHttpClientTest, LinuxPlatformReadsRecordsFromHttpUrls) {
    auto platform = linux_::makePlatform({.bundleIdentifier = "com.example.curltest", .shortVersionString = "1.0"});
    ASSERT_TRUE(platform->http);
    EXPECT_FALSE(platform->http->callbackQueue()->isCurrent());
    const std::string json =
        R"({"model":"m","isPhysicalDevice":true,"osVersion":"Linux 6","id":"ID-1","platform":"ios"})";
    const auto device = DeviceModel::fromURL(peer->base() + answer(200, json) + "/device.json");
    EXPECT_EQ(device.id, "ID-1");
    EXPECT_TRUE(device.isPhysicalDevice);
}

}  // namespace
}  // namespace tavrin::test
