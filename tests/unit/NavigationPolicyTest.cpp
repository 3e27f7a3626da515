/*
 * Tests decideNavigationPolicy on a simulated device whose URL opener answers from flags each test
 * sets. ScriptedOpener records every canOpenURL and open call. The fixture installs it into the
 * device bundle before installPlatform. Its decide helper runs the main loop until a decision is
 * recorded and then until idle, so a late extra decision or hand-off is also caught. The table
 * test checks, for each row, the single policy, that it arrives after the call returns and on the
 * main loop, and which URLs the OS was asked about, opened and handed back. Further tests cover
 * refused hand-offs, file URLs, an unusable bundle identifier, session-closing error domains and
 * PDF download links.
 */
#include "service/NavigationPolicy.hpp"

#include "support/TestSupport.hpp"

#include <tavrin/platform/HttpClient.hpp>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

/// An OS whose answers the test sets: whether it can open a URL, and whether
/// it then reports that it did.
class ScriptedOpener final : public platform::UrlOpener {
public:
    // canOpen is what canOpenURL answers; opens is what the completion passed to open is told.
    bool canOpen = true;
    bool opens = true;
    // Every URL given to canOpenURL and to open, in call order; the table test reads these to tell
    // whether the OS was asked first and whether the original or a rewritten link was opened.
    std::vector<std::string> asked;
    std::vector<std::string> openRequests;

    bool canOpenURL(const std::string& url) override {
        asked.push_back(url);
        return canOpen;
    }
    void open(const std::string& url, std::function<void(bool)> completion) override {
        openRequests.push_back(url);
        // The completion runs synchronously inside open, so any delay the tests see before a
        // decision comes from decideNavigationPolicy, not from this opener.
        if (completion) completion(opens);
    }
};

class NavigationPolicyTest : public test::SimDeviceTest {
protected:
    NavigationPolicyTest() {
        // Set before installPlatform so the installed bundle carries this scripted opener.
        device.platform->urlOpener = opener;
        installPlatform();
    }

    // Everything one decide call observed, shared with both callbacks through a shared_ptr so it
    // stays valid as long as either callback is held.
    struct Outcome {
        std::vector<platform::NavigationActionPolicy> decisions;
        // Becomes true, and stays true, if any decision arrives while returned is still false,
        // that is, before decideNavigationPolicy has returned.
        bool decidedWithinCall = false;
        bool onMainQueue = true;
        std::vector<CustomSchemeModel> handOffs;  // the hand-offs the OS took
    };

    Outcome decide(std::optional<std::string> url, bool hasTargetFrame) {
        // A request with no targetFrame is the new-window case; hasTargetFrame gives it an empty
        // FrameInfo, the main-frame case.
        platform::NavigationAction request{std::move(url), std::nullopt};
        if (hasTargetFrame) request.targetFrame = platform::FrameInfo{};
        auto outcome = std::make_shared<Outcome>();
        bool returned = false;
        decideNavigationPolicy(
            std::move(request), service, device.platform,
            [this, outcome, &returned](platform::NavigationActionPolicy policy) {
                outcome->decisions.push_back(policy);
                // Both flags are sticky across repeated calls, so one early or off-queue decision
                // is never hidden by a later proper one.
                outcome->decidedWithinCall = outcome->decidedWithinCall || !returned;
                outcome->onMainQueue = outcome->onMainQueue && device.mainLoop->isCurrent();
            },
            [this, outcome](const CustomSchemeModel& handOff) {
                // A hand-off must be reported on the main loop and before any decision has been
                // delivered.
                EXPECT_TRUE(outcome->decisions.empty()) << "heard before the decision";
                EXPECT_TRUE(device.mainLoop->isCurrent());
                outcome->handOffs.push_back(handOff);
            });
        // Set only after the call returns, so a decision delivered synchronously inside it marks
        // decidedWithinCall.
        returned = true;
        // runUntil stops at the first decision; runUntilIdle then drains anything still queued, so
        // the size checks in the tests also see a second decision or a late hand-off.
        EXPECT_TRUE(device.mainLoop->runUntil([&] { return !outcome->decisions.empty(); }));
        device.mainLoop->runUntilIdle();
        return *outcome;
    }

    std::shared_ptr<ScriptedOpener> opener = std::make_shared<ScriptedOpener>();
    std::shared_ptr<CustomSchemeService> service = std::make_shared<CustomSchemeService>(device.platform);
    // Collects log lines for the whole test; DecisionTable checks one of them after all rows have
    // run.
    test::LogCapture log;
};

const std::string kHandOff = "uaepass://uaepass.ae/authorize?successurl=https%3A%2F%2Fa.test&failureurl=https%3A%2F%2Fb.test";

TEST_F(NavigationPolicyTest, DecisionTable) {
    struct Case {
        const char* name;
        std::optional<std::string> url;
        bool canOpen;
        bool opens;
        bool hasTargetFrame;
        bool asksCanOpen;
        std::optional<std::string> openedUrl;  // "rewritten" stands for the rewritten link
        platform::NavigationActionPolicy decision;
    } cases[] = {
        {"no URL", std::nullopt, true, true, false, false, std::nullopt, platform::NavigationActionPolicy::allow},
        {"hand-off the OS opens", kHandOff, true, true, true, true, "rewritten", platform::NavigationActionPolicy::cancel},
        {"hand-off the OS reports not opened", kHandOff, true, false, true, true, "rewritten",
         platform::NavigationActionPolicy::allow},
        {"hand-off the OS cannot open, new window", kHandOff, false, true, false, true, kHandOff,
         platform::NavigationActionPolicy::cancel},
        {"hand-off the OS cannot open, main frame", kHandOff, false, true, true, true, std::nullopt,
         platform::NavigationActionPolicy::allow},
        {"web link in a new window", "https://flow.test/help", true, true, false, false, "https://flow.test/help",
         platform::NavigationActionPolicy::cancel},
        {"the flow's own page in the main frame", "https://flow.test/", true, true, true, false, std::nullopt,
         platform::NavigationActionPolicy::allow},
    };
    // Each row resets the opener's answers and records, so calls from one row never count toward
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opener->canOpen = c.canOpen;
        opener->opens = c.opens;
        opener->asked.clear();
        opener->openRequests.clear();

        auto outcome = decide(c.url, c.hasTargetFrame);

        // Example: in the row where the OS can open the hand-off but its completion reports false,
        // the policy is allow, one rewritten link is opened, and no hand-off is reported.
        ASSERT_EQ(outcome.decisions.size(), 1u);
        EXPECT_EQ(outcome.decisions[0], c.decision);
        EXPECT_FALSE(outcome.decidedWithinCall);
        EXPECT_TRUE(outcome.onMainQueue);
        // Only rows carrying the hand-off scheme query the OS; the no-URL row and the web links
        // must not.
        EXPECT_EQ(!opener->asked.empty(), c.asksCanOpen);
        // Only a hand-off the OS reports it opened is one whose return is awaited.
        if (c.decision == platform::NavigationActionPolicy::cancel && c.openedUrl == "rewritten") {
            ASSERT_EQ(outcome.handOffs.size(), 1u);
            EXPECT_EQ(outcome.handOffs[0].successLink, "https://a.test");
            EXPECT_EQ(outcome.handOffs[0].failureLink, "https://b.test");
            // The reported model's appToAppUri is exactly the URL sent to open, i.e. the rewritten
            // link.
            EXPECT_EQ(outcome.handOffs[0].appToAppUri, opener->openRequests.at(0));
        } else {
            EXPECT_TRUE(outcome.handOffs.empty());
        }
        if (!c.openedUrl) {
            EXPECT_TRUE(opener->openRequests.empty());
        } else {
            ASSERT_EQ(opener->openRequests.size(), 1u);
            // The rewritten link is the same URL first checked with canOpenURL, keeps the scheme's
            // authorize prefix, and has successurl pointing at the app's own scheme with the
            // original success URL nested; the nesting encodes its percent signs again, so
            // https%3A becomes https%253A after url%3D.
            if (*c.openedUrl == "rewritten") {
                EXPECT_EQ(opener->openRequests[0], opener->asked.at(0));
                EXPECT_EQ(opener->openRequests[0].rfind("uaepass://uaepass.ae/authorize?", 0), 0u);
                EXPECT_NE(opener->openRequests[0].find("successurl=com.tavrin.demo:/uaepass/success?url%3Dhttps%253A"), std::string::npos)
                    << opener->openRequests[0];
            } else {
                // Otherwise the original URL is opened unchanged, as for the web link in a new
                // window or a hand-off the OS cannot open in a new window.
                EXPECT_EQ(opener->openRequests[0], *c.openedUrl);
            }
        }
    }
    // The expected line has two spaces before the URL, and the check matches that text as it
    // stands.
    EXPECT_TRUE(log.contains("custom url is called  " + kHandOff));
}

// A document that may not hand off: nothing opens, and the line says what
// would let it, when the caller knows.
TEST_F(NavigationPolicyTest, ARefusedHandOffOpensNothingAndItsLineEndsWithTheHint) {
    struct Case {
        const char* name;
        std::string url;
        bool hasTargetFrame;
        std::string hint;
        std::string line;
    } cases[] = {
        {"a hand-off", kHandOff, true, "",
         "Hand-off cancelled: the page that asked for it is not one this session trusts"},
        {"a hand-off, with a hint", kHandOff, true, "add it",
         "Hand-off cancelled: the page that asked for it is not one this session trusts; add it"},
        {"a new window of the hand-off scheme, with a hint", "uaepass://uaepass.ae/no-return-urls", false, "add it",
         "New-window hand-off cancelled: the page that asked for it is not one this session trusts; add it"},
    };
    // Each case has its own LogCapture, so a line logged by an earlier case cannot satisfy this
    // case's check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opener->openRequests.clear();
        test::LogCapture caseLog;
        std::optional<platform::NavigationActionPolicy> decision;
        platform::NavigationAction request{c.url, std::nullopt};
        if (c.hasTargetFrame) request.targetFrame = platform::FrameInfo{};
        // HandOffs::refused with the case's hint; the hand-off callback fails the test if it is
        // ever called.
        decideNavigationPolicy(
            request, service, device.platform, [&](platform::NavigationActionPolicy policy) { decision = policy; },
            [](const CustomSchemeModel&) { ADD_FAILURE() << "handed off"; }, HandOffs::refused, c.hint);
        // The decision is delivered through the main loop, so the loop is pumped until it is set.
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return decision.has_value(); }));
        EXPECT_EQ(decision, platform::NavigationActionPolicy::cancel);
        EXPECT_TRUE(opener->openRequests.empty());
        // The hint is appended after "; " only when it is non-empty: compare the first two rows,
        // which differ only in the hint.
        EXPECT_TRUE(caseLog.contains(c.line));
    }
}

// Upper-case schemes and a localhost host must also be cancelled without any open request, so the
// file check ignores case and host.
TEST_F(NavigationPolicyTest, ANewWindowNeverMakesTheOsOpenAFile) {
    for (const std::string url : {"file:///etc/passwd", "FILE:///home/user/.ssh/id_rsa", "file://localhost/tmp/x"}) {
        SCOPED_TRACE(url);
        opener->openRequests.clear();
        auto outcome = decide(url, false);
        ASSERT_EQ(outcome.decisions.size(), 1u);
        EXPECT_EQ(outcome.decisions[0], platform::NavigationActionPolicy::cancel);
        EXPECT_TRUE(opener->openRequests.empty());
    }
}

// An empty bundle identifier, with the service rebuilt from the changed bundle; the hand-off is
// then cancelled and handed to the OS unchanged instead of being rewritten.
TEST_F(NavigationPolicyTest, ABundleIdentifierThatCannotBeASchemeStillGetsOneDecision) {
    device.platform->appBundle = std::make_shared<sim::SimAppBundle>(dir.path(), "");
    service = std::make_shared<CustomSchemeService>(device.platform);
    auto outcome = decide(kHandOff, false);
    ASSERT_EQ(outcome.decisions.size(), 1u);
    EXPECT_EQ(outcome.decisions[0], platform::NavigationActionPolicy::cancel);
    EXPECT_EQ(opener->openRequests, std::vector<std::string>{kHandOff}) << "handed on unchanged as a new window";
}

// Every code under platform::urlerror::kDomain closes the session, including 0 and 42; a different
// domain, a lower-cased or space-padded spelling, or an empty domain never does, so the domain
// match is exact.
TEST(ProvisionalFailureTest, OnlyTheUrlLoadingDomainClosesTheSession) {
    for (auto code : {platform::urlerror::kCancelled, platform::urlerror::kTimedOut,
                      platform::urlerror::kCannotConnectToHost, std::int64_t{0}, std::int64_t{42}})
        EXPECT_TRUE(closesSessionOnProvisionalFailure(Error(platform::urlerror::kDomain, code))) << code;
    for (const char* domain : {"WebKitErrorDomain", "nsurlerrordomain", "NSURLErrorDomain ", ""})
        EXPECT_FALSE(closesSessionOnProvisionalFailure(Error(domain, -1009))) << domain;
}

TEST(DownloadUrlTest, PdfPathExtensionInAnyCase) {
    for (const char* url : {"https://a.test/doc.pdf", "https://a.test/x/DOC.PDF?x=1", "https://a.test/a.Pdf#p2"})
        EXPECT_TRUE(isDownloadURL(url)) << url;
    for (const char* url : {"https://a.test/", "https://a.test/pdf", "https://a.test/a.pdfx", "https://a.test/?f=a.pdf",
                            "not a url"})
        EXPECT_FALSE(isDownloadURL(url)) << url;
}

}  // namespace
}  // namespace tavrin
