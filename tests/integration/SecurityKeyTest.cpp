// Security keys through the real libfido2: a software FIDO2 key plugged in
// through libfido2's custom I/O hooks answers CTAPHID and CTAP2 as a USB key
// would, and every credential and assertion is checked by a real relying
// party (@simplewebauthn/server).
#include "platform/linux/SystemPasskeyAuthenticator.hpp"
#include "platform/shared/WebAuthnCrypto.hpp"
#include "support/RelyingParty.hpp"
#include "support/SoftwareSecurityKey.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

namespace json = boost::json;
using test::SoftwareSecurityKey;

/// The host is associated with the relying party every case here uses.
const RelyingPartyScope kExampleScope{.declaredIds = {"example.com"}};

// Fixture for driving the system authenticator against one software key. SetUp stops on what
// missingNodePeers reports, sets up a single-window app and plugs in a key with default options.
// Tests that call plugIn again replace the key, authenticator, service and relying party together,
// so nothing carries over from an earlier key.
class SecurityKeyTest : public test::SimDeviceTest {
protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PEER(test::missingNodePeers());
        device.screens->setUpSingleWindowApp();
        plugIn({});
    }

    /// A new key; the authenticator reaches only it.
    void plugIn(SoftwareSecurityKey::Options options, std::shared_ptr<linux_::SecurityKeyPinPrompt> pinPrompt = {}) {
        // The fixture keeps this pointer so tests can touch, unplug or inspect the key. The same
        // object is handed over as securityKeyDevices, which is why the authenticator can reach no
        // other key.
        key = std::make_shared<SoftwareSecurityKey>(std::move(options));
        // passkeys is false, so ceremonies go to the security key. The PIN prompt stays empty
        // unless a test passes one, and a request waits at most 10000 ms on the key.
        auto authenticator = linux_::makeSystemPasskeyAuthenticator(
            device.mainLoop, device.screens, device.localAuthentication,
            {.passkeys = false, .pinPrompt = std::move(pinPrompt), .securityKeyDevices = key,
             .securityKeyTimeoutMs = 10000});
        ASSERT_TRUE(authenticator);
        // The authenticator must be set on the platform before installPlatform runs.
        device.platform->authenticator = authenticator;
        installPlatform();
        // Service and relying party are made anew after installPlatform, replacing any left from
        // an earlier plugIn.
        service = std::make_unique<FidoService>();
        rp = std::make_unique<test::RelyingParty>(*service, *device.mainLoop, "example.com");
    }

    std::shared_ptr<SoftwareSecurityKey> key;
    std::unique_ptr<FidoService> service;
    std::unique_ptr<test::RelyingParty> rp;
};

// For each case this registers a credential, verifies it, signs in twice, and then asks for an id
// the key never made. It ends by checking which CTAP2 commands libfido2 actually sent.
TEST_F(SecurityKeyTest, RegistersWithTheRequestedAlgorithmAndSignsWithItsAllowList) {
    struct Case {
        const char* name;
        std::vector<std::string> algs;
        SoftwareSecurityKey::Options key;
    };
    // The third case sets makesRS256 false. The key turns down -8 and -257, leaving -7 (ES256) as
    // the one made.
    const Case cases[] = {
        {"ES256 first", {"-7", "-257"}, {}},
        {"RS256 only", {"-257"}, {}},
        // EdDSA and RS256 first: this key refuses both, and the next one on the list is made.
        {"EdDSA and RS256 refused, ES256 next", {"-8", "-257", "-7"}, {.makesRS256 = false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh key, so the signature counter starts again and the command log
        // holds only this case.
        plugIn(c.key);
        const auto regChallenge = webauthn::randomBytes(32);
        // Each case uses "user " plus its name as the user handle, so every assertion can be
        // checked against the handle of its own case.
        const auto answer = rp->registerAnswer(regChallenge, toBytes(std::string("user ") + c.name), c.algs);
        ASSERT_EQ(answer.at("success"), true) << json::serialize(answer);
        EXPECT_EQ(answer.at("data").at("authenticatorAttachment"), "cross-platform");
        const auto regResult = rp->verify("/register", answer.at("data"), regChallenge);
        ASSERT_EQ(regResult.at("verified"), true) << json::serialize(regResult);
        // rawId arrives as base64url. Decoding it gives the raw credential id used as the
        // allow-list entry.
        const auto id = base64::decodeUrl(std::string(answer.at("data").at("rawId").as_string()));
        ASSERT_TRUE(id);

        // The key is fresh, and each assertion raises its sign count by one, so the relying party
        // reports newCounter 1 and then 2.
        for (int counter = 1; counter <= 2; ++counter) {
            const auto challenge = webauthn::randomBytes(32);
            const auto signedIn = rp->signAnswer(challenge, *id);
            ASSERT_EQ(signedIn.at("success"), true) << json::serialize(signedIn);
            EXPECT_EQ(signedIn.at("data").at("response").at("userHandle"),
                      json::value(base64::encodeUrl(toBytes(std::string("user ") + c.name))));
            const auto result = rp->verify("/authenticate", signedIn.at("data"), challenge);
            EXPECT_EQ(result.at("verified"), true) << json::serialize(result);
            EXPECT_EQ(result.at("newCounter"), counter);
        }
        // An id this key never made: the key says it holds none.
        const auto unknown = rp->signAnswer(webauthn::randomBytes(32), webauthn::randomBytes(32));
        EXPECT_EQ(unknown.at("success"), false);
        EXPECT_EQ(unknown.at("message"), "This security key holds no passkey for \"example.com\".");
        // The real libfido2 spoke CTAP2 to the key: GetInfo on opening, then the ceremonies.
        const auto commands = key->commands();
        ASSERT_FALSE(commands.empty());
        // In CTAP2, 0x04 is authenticatorGetInfo, 0x01 is authenticatorMakeCredential and 0x02 is
        // authenticatorGetAssertion. Only the first command's identity and the presence of the
        // other two are checked, not how often or in what order they appear.
        EXPECT_EQ(commands.front(), 0x04);
        EXPECT_NE(std::find(commands.begin(), commands.end(), 0x01), commands.end());
        EXPECT_NE(std::find(commands.begin(), commands.end(), 0x02), commands.end());
    }
}

TEST_F(SecurityKeyTest, TouchAlertShowsWhileTheKeyWaitsAndItsCancelStopsTheKey) {
    // With waitForTouch set, the key holds each request until touch() is called.
    plugIn({.waitForTouch = true});
    std::optional<std::string> text;
    // Clears the last answer and starts an ES256-only registration straight through the service.
    // It then runs the loop until the key is waiting and the touch alert is up. An ASSERT failing
    // in here leaves only the lambda.
    auto registerFido = [&] {
        text.reset();
        json::object publicKey{{"challenge", test::RelyingParty::indexObject(webauthn::randomBytes(32))},
                               {"rp", {{"id", "example.com"}, {"name", "Example"}}},
                               {"user", {{"id", test::RelyingParty::indexObject(toBytes("u"))}, {"name", "alice"},
                                         {"displayName", "Alice"}}},
                               {"pubKeyCredParams", json::array{json::object{{"type", "public-key"}, {"alg", -7}}}}};
        service->registerFido(json::object{{"params", {{"publicKey", publicKey}}}}, kExampleScope,
                              [&](const FidoRegisterResultModel& a) { text = a.jsonString(); });
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return key->waitingForTouch(); }));
        auto alert = device.screens->visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Touch your security key");
    };

    // Touched: the ceremony ends and the alert goes.
    registerFido();
    key->touch();
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return text.has_value(); }));
    EXPECT_EQ(json::parse(*text).at("success"), true);
    // The result is not asserted; the EXPECT that follows reports an alert that stays.
    device.mainLoop->runUntil([&] { return !device.screens->visibleAlert(); });
    EXPECT_FALSE(device.screens->visibleAlert());

    // Cancelled on the alert: libfido2 cancels the key, the answer is the user's cancel, once.
    registerFido();
    ASSERT_TRUE(device.screens->tapAlertAction("Cancel"));
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return text.has_value(); }));
    EXPECT_EQ(json::parse(*text).at("message"), "The user canceled the passkey request.");
    // The predicate is never true, so the loop runs the full 300 ms. Any second answer in that
    // window would set text again.
    text.reset();
    device.mainLoop->runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(text) << "a second answer came: " << *text;
}

// Each case fails registration and expects one specific message for its cause.
TEST_F(SecurityKeyTest, KeysThatCannotAnswerSayWhy) {
    struct Case {
        const char* name;
        SoftwareSecurityKey::Options options;
        bool plugged;
        std::vector<std::string> algs;
        const char* message;
    };
    const Case cases[] = {
        {"no key plugged in", {}, false, {"-7"}, "No security key is plugged in."},
        {"user refuses at the key", {.deny = true}, true, {"-7"}, "The user canceled the passkey request."},
        {"PIN set, no way to ask it", {.builtInVerification = false, .pin = "1234"}, true, {"-7"},
         "This security key needs its PIN, and this app cannot ask for it."},
        {"no algorithm the key makes", {.makesRS256 = false}, true, {"-8", "-257"},
         "The security key supports none of the requested algorithms."},
        {"no algorithm libfido2 knows", {}, true, {"-65535"},
         "The security key supports none of the requested algorithms."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plugIn(c.options);
        // In the first case the key exists but reports itself unplugged.
        key->setPluggedIn(c.plugged);
        const auto answer = rp->registerAnswer(webauthn::randomBytes(32), toBytes("u"), c.algs);
        EXPECT_EQ(answer.at("success"), false);
        EXPECT_EQ(answer.at("message"), c.message);
    }
}

/// Answers PIN requests from a list, and notes the retries each one showed.
class ScriptedPinPrompt final : public linux_::SecurityKeyPinPrompt {
public:
    // Records the retries before answering. It takes the front answer, or nullopt once the list is
    // empty, and answers at once on the caller's stack. A nullopt answer is what the PIN test
    // shows ending as the user's cancel.
    void askPin(std::optional<int> retries, std::function<void(std::optional<std::string>)> answer) override {
        shownRetries.push_back(retries);
        auto pin = answers.empty() ? std::nullopt : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        answer(pin);
    }
    // Consumed front first, one entry per askPin.
    std::vector<std::optional<std::string>> answers;
    // One entry per askPin, in call order, including requests that were declined.
    std::vector<std::optional<int>> shownRetries;
};

// The key has no built-in verification, so each ceremony has to get its PIN from the prompt.
TEST_F(SecurityKeyTest, KeyWithAPinTakesItFromThePromptAndCountsWrongOnes) {
    auto prompt = std::make_shared<ScriptedPinPrompt>();
    plugIn({.builtInVerification = false, .pin = "1234"}, prompt);

    // The right PIN: the key verifies the user, which the relying party requires.
    prompt->answers = {"1234", "1234"};
    const auto regChallenge = webauthn::randomBytes(32);
    const auto answer = rp->registerAnswer(regChallenge, toBytes("pin user"), {"-7"});
    ASSERT_EQ(answer.at("success"), true) << json::serialize(answer);
    ASSERT_EQ(rp->verify("/register", answer.at("data"), regChallenge).at("verified"), true);
    const auto id = base64::decodeUrl(std::string(answer.at("data").at("rawId").as_string()));
    ASSERT_TRUE(id);
    const auto challenge = webauthn::randomBytes(32);
    const auto signedIn = rp->signAnswer(challenge, *id);
    ASSERT_EQ(signedIn.at("success"), true) << json::serialize(signedIn);
    EXPECT_EQ(rp->verify("/authenticate", signedIn.at("data"), challenge).at("verified"), true);

    // A wrong PIN costs a retry, which the next prompt shows; declining is the user's cancel.
    prompt->answers = {"0000", std::nullopt};
    EXPECT_EQ(rp->signAnswer(webauthn::randomBytes(32), *id).at("message"), "The security key's PIN was wrong.");
    EXPECT_EQ(rp->signAnswer(webauthn::randomBytes(32), *id).at("message"), "The user canceled the passkey request.");
    // There are four prompts: registration, sign-in, the wrong PIN and the decline. Index 1 is not
    // checked. The wrong PIN lowers the retries shown from 8 to 7.
    ASSERT_EQ(prompt->shownRetries.size(), 4u);
    EXPECT_EQ(prompt->shownRetries[0], 8);
    EXPECT_EQ(prompt->shownRetries[2], 8);
    EXPECT_EQ(prompt->shownRetries[3], 7);
}

TEST_F(SecurityKeyTest, CancelOnTheTouchAlertEndsAPinRequestNobodyAnswers) {
    // Keeps each answer callback and never calls it, so the request waits on the PIN until
    // something else ends it.
    struct SilentPrompt final : linux_::SecurityKeyPinPrompt {
        void askPin(std::optional<int>, std::function<void(std::optional<std::string>)> answer) override {
            pending.push_back(std::move(answer));
        }
        std::vector<std::function<void(std::optional<std::string>)>> pending;
    };
    auto prompt = std::make_shared<SilentPrompt>();
    plugIn({.builtInVerification = false, .pin = "1234"}, prompt);
    std::optional<std::string> text;
    // allowCredentials is empty, so the key has to search for a credential for example.com itself.
    service->signFido(
        json::object{{"params",
                      {{"publicKey",
                        {{"challenge", test::RelyingParty::indexObject(webauthn::randomBytes(32))},
                         {"rpId", "example.com"},
                         {"allowCredentials", json::array{}}}}}}},
        kExampleScope, [&](const FidoVerifyResultModel& a) { text = a.jsonString(); });
    // Runs until the key has asked for its PIN through the prompt.
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !prompt->pending.empty(); }));
    ASSERT_TRUE(device.screens->tapAlertAction("Cancel"));
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return text.has_value(); }));
    EXPECT_EQ(json::parse(*text).at("message"), "The user canceled the passkey request.");
    // A late answer from the prompt changes nothing.
    prompt->pending.front()("1234");
    text.reset();
    device.mainLoop->runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(text);
}

}  // namespace
}  // namespace tavrin
