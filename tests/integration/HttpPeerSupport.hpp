#pragma once

// Shared by the HTTP client, REST and download tests: the recording HTTP peer
// (tests/peers/http-peer.js) and a one-shot slot for completions that arrive
// on other threads.

#include "core/Base64.hpp"
#include "platform/linux/CurlHttpClient.hpp"
#include "support/TestSupport.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace tavrin::test {

/// One request as the peer saw it.
struct RecordedRequest {
    std::string method;
    std::string url;  ///< path and query, as sent
    boost::json::object headers;  ///< names in lower case
    std::string body;

    std::optional<std::string> header(const std::string& name) const {
        if (auto* v = headers.if_contains(name); v && v->is_string()) return std::string(v->get_string());
        return std::nullopt;
    }
};

/// Path segments that make the peer answer with `status` and `body`.
inline std::string answer(int status, std::string_view body = {}) {
    std::string out = "/s/" + std::to_string(status);
    if (!body.empty()) out += "/b/" + base64::encodeUrl(Bytes(body.begin(), body.end()));
    return out;
}

class HttpPeer {
public:
    explicit HttpPeer(std::map<std::string, std::string> env = {}) : process_("http-peer.js", {}, std::move(env)) {}

    int port() const { return process_.port(); }
    std::string base(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port());
    }

    std::vector<RecordedRequest> requests() {
        std::vector<RecordedRequest> out;
        for (const auto& line : process_.lines()) {
            if (line.rfind("REQUEST ", 0) != 0) continue;
            auto json = boost::json::parse(line.substr(8)).as_object();
            RecordedRequest r;
            r.method = json["method"].as_string().c_str();
            r.url = json["url"].as_string().c_str();
            r.headers = json["headers"].as_object();
            r.body = toString(base64::decode(std::string_view(json["body"].as_string())).value_or(Bytes{}));
            out.push_back(std::move(r));
        }
        return out;
    }

    /// The first request whose path and query contain `marker`, waiting for it.
    std::optional<RecordedRequest> waitForRequest(const std::string& marker) {
        process_.waitForLine(marker, std::chrono::seconds(20));
        for (auto& r : requests())
            if (r.url.find(marker) != std::string::npos) return r;
        return std::nullopt;
    }

    /// How many requests contained `marker`, counted once the request with
    /// `sentinel` (sent after the calls under test) has arrived: shows that a
    /// call sent nothing without waiting for a time limit.
    std::size_t countBefore(const std::string& marker, const std::string& sentinel) {
        waitForRequest(sentinel);
        std::size_t n = 0;
        for (auto& r : requests())
            if (r.url.find(marker) != std::string::npos) ++n;
        return n;
    }

private:
    PeerProcess process_;
};

/// A marker that no other request of this run carries.
inline std::string unique(const std::string& name) {
    static std::atomic<int> next{0};
    return name + "-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

/// A simulated device with the curl client, its completions on the serial
/// queue `callbacks`, and one plain HTTP peer for the whole suite.
class HttpPeerTest : public SimDeviceTest {
protected:
    static void SetUpTestSuite() {
        if (!missingNodePeers()) peer = new HttpPeer();
    }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }

    void SetUp() override {
        TAVRIN_REQUIRE_PEER(missingNodePeers());
        callbacks = device.dispatch->makeSerial("http-callbacks");
        device.platform->http = std::make_shared<linux_::CurlHttpClient>(callbacks);
        installPlatform();
    }

    static inline HttpPeer* peer = nullptr;
    std::shared_ptr<platform::Queue> callbacks;
};

/// Receives a completion on any thread; remembers how often it came.
template <class T>
class Slot {
public:
    void set(T value) {
        {
            std::lock_guard lock(mutex_);
            ++calls_;
            if (!value_) value_ = std::move(value);
        }
        changed_.notify_all();
    }
    /// The first value, waiting for it with a generous safety limit (a hang
    /// fails the test instead of blocking the run).
    std::optional<T> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return value_.has_value(); });
        return value_;
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<T> value_;
    int calls_ = 0;
};

}  // namespace tavrin::test
