// What a session trusts, alone: the origins the verifier and the host name
// (and nothing a page does), who may post (the posting document, every frame
// that holds it and the top document), where the flow's own load lands, the
// document that shows, and the hand-offs whose returns it loads.

#include "controller/session/SessionTrust.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

const std::string kFlow = "https://flow.example";

CustomSchemeModel handOff(const std::string& success, const std::string& failure) {
    return {.initialUri = "uaepass://x", .successLink = success, .failureLink = failure, .appToAppUri = "uaepass://y",
            .scheme = "uaepass"};
}

TEST(SessionTrustTest, TrustsTheFlowsOriginAndWhatTheHostDeclaresComparedNormalised) {
    SessionTrust trust;
    EXPECT_FALSE(trust.trustsOrigin("")) << "before the payload is read nothing is the flow's";
    EXPECT_FALSE(trust.trustsOrigin(kFlow));
    trust.setHostTrust({.trustedOrigins = {"HTTPS://Partner.Example:443/some/page", "not an origin"}});
    trust.serveFlowOf("https://flow.example/start?x=1");
    const std::vector<std::pair<std::string, bool>> cases = {
        {kFlow, true},
        {"https://partner.example", true},
        {"http://flow.example", false},
        {"https://flow.example:8443", false},
        {"https://sub.flow.example", false},
        {"https://evil.example", false},
        {"", false},
    };
    for (const auto& [origin, trusted] : cases) EXPECT_EQ(trust.trustsOrigin(origin), trusted) << origin;
    EXPECT_TRUE(SessionTrust::declares(trust.hostTrust(), "https://partner.example:443/x#y"));
    EXPECT_FALSE(SessionTrust::declares(trust.hostTrust(), "https://partner.example.evil/"));
    EXPECT_FALSE(SessionTrust::declares({}, kFlow));
}

TEST(SessionTrustTest, AMessageIsServedOnlyWhenItsDocumentEveryFrameAboveItAndTheTopAreTrusted) {
    SessionTrust trust;
    trust.serveFlowOf(kFlow + "/");
    trust.setHostTrust({.trustedOrigins = {"https://partner.example"}});
    const auto frame = [](std::string origin, std::vector<std::string> ancestors) {
        platform::ScriptMessage message{"copyToClipboard", nullptr};
        message.isMainFrame = ancestors.empty();
        message.topOrigin = ancestors.empty() ? origin : ancestors.back();
        message.origin = std::move(origin);
        message.ancestorOrigins = std::move(ancestors);
        return message;
    };
    struct Case {
        const char* name;
        platform::ScriptMessage message;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"the flow's page", frame(kFlow, {}), std::nullopt},
        {"a frame of the flow's origin", frame(kFlow, {kFlow}), std::nullopt},
        {"a partner's frame in the flow page", frame("https://partner.example", {kFlow}), std::nullopt},
        {"another site's frame", frame("https://evil.example", {kFlow}), "https://evil.example in a frame of " + kFlow},
        {"the flow's frame inside another site's widget", frame(kFlow, {"https://evil.example", kFlow}),
         kFlow + " in a frame of " + kFlow + ", inside a frame of https://evil.example"},
        {"the flow's frame inside a partner's frame", frame(kFlow, {"https://partner.example", kFlow}), std::nullopt},
        {"a top document of another site", frame("https://evil.example", {}), "https://evil.example"},
        {"the flow's frame in another site's page", frame(kFlow, {"https://evil.example"}),
         kFlow + " in a frame of https://evil.example"},
        {"a sandboxed document (opaque origin)", frame("", {kFlow}), "an unknown origin in a frame of " + kFlow},
        {"a frame whose ancestors are unknown", frame(kFlow, {""}), kFlow + " in a frame of an unknown origin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trust.refusal(c.message), c.refusal);
    }
}

TEST(SessionTrustTest, OnlyTheFirstCommitAfterTheFlowsOwnLoadAddsWhereItLanded) {
    SessionTrust trust;
    trust.serveFlowOf("http://flow.example/start");
    test::LogCapture log;

    // The verifier's server redirected the flow's load to https and another host.
    trust.loading(true);
    trust.committed("https://www.flow.example/start");
    EXPECT_TRUE(trust.trustsOrigin("https://www.flow.example"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"The flow's server sent its page to https://www.flow.example: "
                                                    "documents of that origin are served too"});

    // What the page does next (a script, a meta refresh, a link) adds nothing.
    trust.committed("https://evil.example/");
    EXPECT_FALSE(trust.trustsOrigin("https://evil.example"));

    // A return page the session loads adds nothing either, nor does a load of
    // the flow that failed before its commit.
    trust.loading(false);
    trust.committed("https://return.example/ok");
    trust.loading(true);
    trust.loadFailed();
    trust.committed("https://other.example/");
    trust.loading(true);
    trust.newWebView();
    trust.committed("https://third.example/");
    for (const char* origin : {"https://return.example", "https://other.example", "https://third.example"})
        EXPECT_FALSE(trust.trustsOrigin(origin)) << origin;
}

TEST(SessionTrustTest, ADocumentIsTrustedByItsCommittedUrlAndNothingShowsBeforeTheFirstCommit) {
    SessionTrust trust;
    trust.serveFlowOf(kFlow);
    EXPECT_TRUE(trust.trustsDocument(kFlow + "/a"));
    EXPECT_FALSE(trust.trustsDocument(std::nullopt)) << "nothing shows before the first commit";
    EXPECT_FALSE(trust.trustsDocument("about:blank"));
}

TEST(SessionTrustTest, HandOffsAreRememberedForTheirReturnsAndTrustNothing) {
    SessionTrust trust;
    trust.serveFlowOf(kFlow);
    trust.handedOff(handOff("https://bank.example/ok", "https://bank.example/no"));
    trust.handedOff(handOff(kFlow + "/done", kFlow + "/failed"));
    for (const char* url : {"https://bank.example/ok", "https://bank.example/no", "https://flow.example/done"})
        EXPECT_TRUE(trust.isReturnOf(url)) << url;
    EXPECT_FALSE(trust.isReturnOf("https://bank.example/ok?x"));
    EXPECT_FALSE(trust.trustsOrigin("https://bank.example")) << "a hand-off adds no origin";

    // A page that hands off again and again does not grow the list for ever:
    // the oldest returns are forgotten first.
    for (std::size_t i = 0; i < SessionTrust::kMaxHandOffs; ++i)
        trust.handedOff(handOff(kFlow + "/ok" + std::to_string(i), kFlow + "/no" + std::to_string(i)));
    EXPECT_EQ(trust.handOffs().size(), SessionTrust::kMaxHandOffs);
    EXPECT_FALSE(trust.isReturnOf("https://bank.example/ok"));
    EXPECT_TRUE(trust.isReturnOf(kFlow + "/ok0"));
}

}  // namespace
}  // namespace tavrin
