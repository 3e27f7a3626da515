/*
 * Checks the hostCall wrappers and the callHost guard around TavrinVerifyService callbacks. Any
 * exception a host callback throws, standard or not, is caught and becomes exactly one console
 * line, "<callback> failed", with ": what()" added for standard exceptions. This holds on the
 * calling thread and on a fresh std::thread. A null host means no call and no output, and when the
 * host behaves, its values pass through unchanged. kCalls pairs each callback's console name with
 * a call through its wrapper.
 */
#include "helper/HostCall.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tavrin {
namespace {

/// Throws from every callback: a standard exception, or something else.
class ThrowingHost final : public TavrinVerifyService {
public:
    // standard picks a std::runtime_error, whose what() text appears in the log line, or a thrown
    // int, which has no message, so its line ends at "failed".
    explicit ThrowingHost(bool standard) : standard_(standard) {}
    std::optional<std::string> onPushTokenRequest() override { fail(); }
    void onResultWithReqId(const std::string&, const std::string&) override { fail(); }
    void onErrorWithError(const std::string&) override { fail(); }
    void onClosedWithReason(const std::string&) override { fail(); }
    void onTransactionRequestWithPayload(const boost::json::object&) override { fail(); }

private:
    // Being [[noreturn]] lets the override that returns std::optional consist of fail() alone.
    [[noreturn]] void fail() const {
        if (standard_) throw std::runtime_error("host broke");
        throw 42;
    }
    bool standard_;
};

/// Each callback through its guard, named as the console names it.
const std::pair<const char*, void (*)(TavrinVerifyService*)> kCalls[] = {
    {"onPushTokenRequest", [](TavrinVerifyService* h) { EXPECT_EQ(hostCall::pushToken(h), std::nullopt); }},
    {"onResultWithReqId", [](TavrinVerifyService* h) { hostCall::result(h, "req", "auth"); }},
    {"onErrorWithError", [](TavrinVerifyService* h) { hostCall::error(h, "InvalidPayload"); }},
    {"onClosedWithReason", [](TavrinVerifyService* h) { hostCall::closed(h, "ByUser"); }},
    {"onTransactionRequestWithPayload", [](TavrinVerifyService* h) { hostCall::transactionRequest(h, {}); }},
};

TEST(HostCallTest, WhatTheHostThrowsIsOneConsoleLineOnAnyThread) {
    for (const bool standard : {true, false}) {
        ThrowingHost host(standard);
        for (const auto& [name, call] : kCalls) {
            SCOPED_TRACE(name);
            // Example: onErrorWithError gives "onErrorWithError failed: host broke" for the
            // runtime_error and "onErrorWithError failed" for the int.
            const std::string line = std::string(name) + (standard ? " failed: host broke" : " failed");
            {
                test::LogCapture log;
                call(&host);
                EXPECT_EQ(log.lines(), std::vector<std::string>{line});
            }
            {
                // A thread of no queue at all: nothing may reach its top.
                test::LogCapture log;
                // An exception escaping a std::thread function would call std::terminate. join()
                // also makes sure the line is written before lines() is read.
                std::thread([&] { call(&host); }).join();
                EXPECT_EQ(log.lines(), std::vector<std::string>{line});
            }
        }
    }
}

TEST(HostCallTest, WithoutAHostNothingIsCalledOrWritten) {
    test::LogCapture log;
    // Through kCalls, a null host makes pushToken yield std::nullopt and the other wrappers return
    // without writing anything.
    for (const auto& [name, call] : kCalls) call(nullptr);
    // callHost reports false for a null host, and the lambda, which would FAIL, is never invoked.
    EXPECT_FALSE(callHost(nullptr, "x", [](TavrinVerifyService&) { FAIL(); }));
    EXPECT_TRUE(log.lines().empty());
}

// pushToken hands back the host's optional as is, and result forwards both strings in their order,
// giving "req/auth".
TEST(HostCallTest, AnswersPassThrough) {
    struct Host final : TavrinVerifyService {
        std::optional<std::string> onPushTokenRequest() override { return "tok"; }
        void onResultWithReqId(const std::string& r, const std::string& a) override { seen = r + "/" + a; }
        std::string seen;
    } host;
    EXPECT_EQ(hostCall::pushToken(&host), "tok");
    hostCall::result(&host, "req", "auth");
    EXPECT_EQ(host.seen, "req/auth");
}

}  // namespace
}  // namespace tavrin
