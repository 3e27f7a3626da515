// Releasing a C host's facade while a deep-link fetch is in flight, against
// the HTTP peer: an outcome that arrives after the release never reaches the
// host, and a callback already running on the HTTP client's thread holds the
// release until it returns, so the host may free its user data after it.

#include "HttpPeerSupport.hpp"

#include "core/Url.hpp"

#include <tavrin/tavrin.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

/// The host's user data. `alive` goes false where a C host would free it;
/// a callback that comes later counts as a use after free.
struct UserData {
    std::atomic<bool> alive{true};
    std::atomic<int> calls{0};
    std::atomic<int> usesAfterFree{0};

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool mayReturn = false;
};

void called(void* data) {
    auto* user = static_cast<UserData*>(data);
    ++user->calls;
    if (!user->alive) ++user->usesAfterFree;
}

class CInterfaceReleaseTest : public HttpPeerTest {
protected:
    static std::string deeplink(const std::string& base) {
        return "https://verifier.example/deeplink?base_url=" + encodeQueryComponent(base) +
               "&action_token=token-1&id=7&realm_id=realm-1";
    }
    bool waitForLine(const LogCapture& log, const std::string& prefix) {
        return device.mainLoop->runUntil(
            [&] {
                for (const auto& line : log.lines())
                    if (line.rfind(prefix, 0) == 0) return true;
                return false;
            },
            30s);
    }
};

TEST_F(CInterfaceReleaseTest, AnOutcomeAfterTheReleaseNeverReachesTheHost) {
    UserData user;
    tavrin_callbacks callbacks{};
    callbacks.user_data = &user;
    callbacks.transaction_request = [](void* data, const char*) { called(data); };
    callbacks.error = [](void* data, const char*) { called(data); };
    tavrin_app* app = tavrin_app_create();
    ASSERT_TRUE(app);

    const std::string marker = unique("c-release");
    const std::string base = peer->base() + "/held/" + marker + answer(200, R"({"id":"kx_auth"})");
    ASSERT_EQ(tavrin_on_deeplink_request(app, &callbacks, deeplink(base).c_str()), TAVRIN_OK);
    ASSERT_TRUE(peer->waitForRequest(marker));

    LogCapture log;
    tavrin_app_release(app);
    user.alive = false;

    // The fetch still ends (its console line), into no callback.
    device.platform->http->contentsOf(peer->base() + "/release/" + marker);
    ASSERT_TRUE(waitForLine(log, "Payload: "));
    EXPECT_EQ(user.calls, 0);
}

TEST_F(CInterfaceReleaseTest, AReleaseWaitsForACallbackRunningOnTheHttpThread) {
    UserData user;
    tavrin_callbacks callbacks{};
    callbacks.user_data = &user;
    callbacks.transaction_request = [](void* data, const char*) {
        auto* u = static_cast<UserData*>(data);
        std::unique_lock lock(u->mutex);
        u->entered = true;
        u->changed.notify_all();
        // A safety limit only: the test lets the callback return.
        u->changed.wait_for(lock, 30s, [&] { return u->mayReturn; });
        lock.unlock();
        called(data);  // still the host's data: the release has not returned
    };
    tavrin_app* app = tavrin_app_create();
    ASSERT_TRUE(app);
    ASSERT_EQ(tavrin_on_deeplink_request(app, &callbacks,
                                         deeplink(peer->base() + answer(200, R"({"id":"kx_auth"})")).c_str()),
              TAVRIN_OK);
    {
        std::unique_lock lock(user.mutex);
        ASSERT_TRUE(user.changed.wait_for(lock, 30s, [&] { return user.entered; }));
    }

    // Once the release is seen waiting, the callback may return.
    LogCapture log;
    std::atomic<bool> released{false};
    std::atomic<bool> releasedWhileRunning{false};
    std::thread host([&] {
        const auto waiting = [&] {
            return log.contains("tavrin_app_release: waiting for 1 running callback(s) to return");
        };
        for (int i = 0; i < 3000 && !waiting(); ++i) std::this_thread::sleep_for(10ms);
        releasedWhileRunning = released.load();
        std::lock_guard lock(user.mutex);
        user.mayReturn = true;
        user.changed.notify_all();
    });
    tavrin_app_release(app);
    released = true;
    user.alive = false;
    host.join();

    EXPECT_TRUE(log.contains("tavrin_app_release: waiting for 1 running callback(s) to return"));
    EXPECT_FALSE(releasedWhileRunning);
    EXPECT_EQ(user.calls, 1);
    EXPECT_EQ(user.usesAfterFree, 0);
}

}  // namespace
}  // namespace tavrin::test
