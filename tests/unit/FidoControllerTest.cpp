/*
 * Checks FidoController against a simulated passkey authenticator on a simulated device. The tests
 * pin the exact credential texts the controller builds from raw bytes, the platform and
 * security-key requests it hands to the authenticator, and how outcomes come back through a
 * Completion, which the Answers helper records. Most outcomes arrive only after the device's main
 * loop runs. Other tests hold runs open through the simulator's script and finish them by index,
 * to check that overlapping ceremonies, a released controller and repeated reports each still give
 * exactly one answer per request.
 */
#include "service/FidoController.hpp"
#include "platform/sim/SimPasskeyAuthenticator.hpp"
#include "support/JsonKeys.hpp"
#include "support/TestSupport.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

namespace tavrin {
namespace {

// A running ceremony keeps its controller alive through the shared_ptr that
// owns it, so a controller can only be made owned.
static_assert(!std::is_constructible_v<FidoController, std::shared_ptr<const platform::Platform>>);
static_assert(!std::is_default_constructible_v<FidoController>);

using sim::SimPasskeyAuthenticator;

// Records every Result a completion delivers, so a test can count answers as well as read them.
// The lambda captures this, so an Answers must outlive any ceremony whose completion it handed
// out; each test keeps it on the stack until its last check.
struct Answers {
    std::vector<FidoController::Result> results;
    FidoController::Completion completion() {
        return [this](const FidoController::Result& r) { results.push_back(r); };
    }
    // Expects exactly one answer and returns it as the success alternative. at() throws when
    // nothing arrived, and std::get throws std::bad_variant_access when the answer is an Error, so
    // a wrong outcome fails the test instead of being read.
    const FidoRegResponseModel& only() const {
        EXPECT_EQ(results.size(), 1u);
        return std::get<FidoRegResponseModel>(results.at(0));
    }
};

class FidoControllerTest : public test::SimDeviceTest {
protected:
    // The simulated authenticator is put into the shared platform before installPlatform() and
    // before the controller is created from that platform, so both see it.
    FidoControllerTest() {
        authenticator = std::make_shared<SimPasskeyAuthenticator>(device.mainLoop, device.appBundle->dataDirectory());
        device.platform->authenticator = authenticator;
        installPlatform();
        controller = FidoController::create(device.platform);
    }

    // Replaces the simulator's whole script: fields left out of the designated initializer take
    // the Script defaults rather than keeping earlier settings.
    void script(SimPasskeyAuthenticator::Script s) { authenticator->setScript(std::move(s)); }

    // Builds a registration request with fixed user and relying-party values, which the request
    // test compares field by field. algs defaults to the single entry -7 and may hold empty
    // entries, which the tests expect the controller to drop.
    static FidoRegRequestModel registration(std::vector<std::optional<std::int64_t>> algs = {-7}) {
        FidoRegRequestModel r;
        r.challenge = Bytes(32, 0x11);
        r.rpEntityID = "example.com";
        r.rpEntityName = "Example";
        r.userID = toBytes("user-1");
        r.userName = "alice@example.com";
        r.userDisplayName = "Alice Example";
        r.pubKeyIds = std::move(algs);
        return r;
    }

    std::shared_ptr<SimPasskeyAuthenticator> authenticator;
    std::shared_ptr<FidoController> controller;
};

// --- base64url conversion ----------------------------------------------------

TEST(ToggleBase64URLSafe, ConvertsBothWaysWithoutChecking) {
    // Each case is an input, a direction and the expected text. With on set, "+" and "/" become
    // "-" and "_" and every "=" is removed. With it off, the letters map back and "=" is appended
    // until the length is a multiple of four: "abcde" has length 5, 5 mod 4 is 1, so three are
    // added. No input is rejected.
    struct Case {
        std::string in;
        bool on;
        std::string out;
    };
    const Case cases[] = {
        {"a+b/c+/==", true, "a-b_c-_"},
        {"QUJD", true, "QUJD"},
        {"", true, ""},
        {"", false, ""},
        {"a-b_", false, "a+b/"},          // multiple of four: nothing appended
        {"ab", false, "ab=="},            // 4k + 2
        {"abc", false, "abc="},           // 4k + 3
        {"abcde", false, "abcde==="},     // 4k + 1: three, although no valid base64
        {"a=b", true, "ab"},              // every "=" goes, not only trailing ones
    };
    for (const auto& c : cases) EXPECT_EQ(toggleBase64URLSafe(c.in, c.on), c.out) << c.in << " on=" << c.on;
}

// --- credential texts ----------------------------------------------------------

// Bytes whose standard base64 holds "+", "/" and "=": the texts must carry
// the URL-safe letters and no padding.
const Bytes kId{0xfb, 0xff, 0xfe};        // "+//+" -> "-__-"
const Bytes kClientData{0xff, 0xef};      // "/+8=" -> "_-8"
const Bytes kAttestation{0x01};           // "AQ==" -> "AQ"
// kAuthData holds the same single byte as kAttestation, so it too encodes as "AQ".
const Bytes kAuthData{0x01};
const Bytes kSignature{0xfa, 0xfb};       // "+vs=" -> "-vs"

// Both attachment values go through the same call. The text must match character for character,
// indentation included, and parsing it afterwards checks that it is also valid JSON.
TEST_F(FidoControllerTest, RegistrationCredentialTextIsExact) {
    for (const std::string attachment : {"platform", "cross-platform"}) {
        Answers answers;
        controller->registrationSuccess(kId, kClientData, kAttestation, attachment, answers.completion());
        const auto& outcome = answers.only();
        const std::string expected = "{\n"
                                     "   \"response\": {\n"
                                     "     \"clientDataJSON\": \"_-8\",\n"
                                     "     \"attestationObject\": \"AQ\",\n"
                                     "     \"transports\": [\"internal\", \"hybrid\"]\n"
                                     "    },\n"
                                     "    \"authenticatorAttachment\": \"" + attachment + "\",\n"
                                     "    \"clientExtensionResults\": {\n"
                                     "        \"credProps\": {\n"
                                     "            \"rk\": true\n"
                                     "        }\n"
                                     "    },\n"
                                     "    \"id\": \"-__-\",\n"
                                     "    \"rawId\": \"-__-\",\n"
                                     "    \"type\": \"public-key\"\n"
                                     "        }";
        // A successful registration carries no error code at all, rather than an empty one.
        EXPECT_TRUE(outcome.success);
        EXPECT_EQ(outcome.message, "Registration Success");
        EXPECT_EQ(outcome.errorCode, std::nullopt);
        ASSERT_TRUE(outcome.data);
        EXPECT_EQ(*outcome.data, expected);

        // The expected key list is ordered, so this check pins the order of the keys as well as
        // their names.
        const auto parsed = parseJson(*outcome.data);
        ASSERT_TRUE(parsed && parsed->is_object());
        EXPECT_EQ(test::keysOf(parsed->get_object()),
                  (std::vector<std::string>{"response", "authenticatorAttachment", "clientExtensionResults", "id",
                                            "rawId", "type"}));
    }
}

TEST_F(FidoControllerTest, AssertionCredentialTextIsExact) {
    struct Case {
        std::optional<Bytes> userID;
        std::string userHandle;
    };
    // userHandle is the URL-safe base64 of the user id. "u?" is the bytes 0x75 0x3f, whose base64
    // "dT8=" loses its padding to give "dT8". An absent id and an empty one both yield an empty
    // text.
    const Case cases[] = {{toBytes("u?"), "dT8"}, {std::nullopt, ""}, {Bytes{}, ""}};
    for (const auto& c : cases) {
        Answers answers;
        controller->verifySuccess(kId, kClientData, c.userID, kAuthData, kSignature, answers.completion());
        const auto& outcome = answers.only();
        const std::string expected = "            {\n"
                                     "            \"id\": \"-__-\",\n"
                                     "            \"type\": \"public-key\",\n"
                                     "            \"rawId\": \"-__-\",\n"
                                     "            \"response\": {\n"
                                     "              \"clientDataJSON\": \"_-8\",\n"
                                     "              \"authenticatorData\": \"AQ\",\n"
                                     "              \"signature\": \"-vs\",\n"
                                     "              \"userHandle\": \"" + c.userHandle + "\"\n"
                                     "            }\n"
                                     "          }";
        EXPECT_TRUE(outcome.success);
        EXPECT_EQ(outcome.message, "Verify Success");
        ASSERT_TRUE(outcome.data);
        EXPECT_EQ(*outcome.data, expected);
        const auto parsed = parseJson(*outcome.data);
        ASSERT_TRUE(parsed && parsed->is_object());
        EXPECT_EQ(test::keysOf(parsed->get_object()), (std::vector<std::string>{"id", "type", "rawId", "response"}));
    }
}

// Empty inputs still give a success. An attestation object that is present but empty still
// produces a credential, unlike the absent one in the next test, and both texts parse with an
// empty id.
TEST_F(FidoControllerTest, EmptyValuesStillParse) {
    Answers reg, sig;
    controller->registrationSuccess({}, {}, Bytes{}, "platform", reg.completion());
    controller->verifySuccess({}, {}, std::nullopt, {}, {}, sig.completion());
    for (const auto* answers : {&reg, &sig}) {
        const auto parsed = parseJson(*answers->only().data);
        ASSERT_TRUE(parsed && parsed->is_object());
        EXPECT_EQ(parsed->at("id"), "");
    }
}

// An absent attestation object turns the call into a failure, with no data and the code
// "fidoFailed".
TEST_F(FidoControllerTest, RegistrationWithoutAttestationObjectGivesNoCredential) {
    Answers answers;
    controller->registrationSuccess(kId, kClientData, std::nullopt, "platform", answers.completion());
    const auto& outcome = answers.only();
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.data, std::nullopt);
    EXPECT_EQ(outcome.errorCode, "fidoFailed");
}

// --- requests handed to the authenticator --------------------------------------------

TEST_F(FidoControllerTest, RegistrationOffersBothKindsWithTheAlgorithmsInOrder) {
    // One capture spans all three cases, so the log checks after the loop see the lines of every
    // ceremony.
    test::LogCapture log;
    struct Case {
        std::vector<std::optional<std::int64_t>> algs;
        std::vector<std::int64_t> expected;
    };
    // Empty lists pass through empty, order is kept, and empty entries are dropped: {nullopt,
    // -257} offers only -257.
    const Case cases[] = {{{}, {}}, {{-7, -257}, {-7, -257}}, {{std::nullopt, -257}, {-257}}};
    // Runs accumulate on the simulator across cases, so after case i there are i + 1 runs and the
    // newest is at the back.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Answers answers;
        controller->registrationFido(registration(cases[i].algs), answers.completion());
        const auto runs = authenticator->runs();
        ASSERT_EQ(runs.size(), i + 1);
        // Each run holds two requests, the platform one first and the security-key one second. The
        // std::get calls fail the test if that order or kind changes.
        const auto& requests = runs.back().requests;
        ASSERT_EQ(requests.size(), 2u);
        const auto& platformRequest = std::get<platform::PlatformRegistrationRequest>(requests[0]);
        const auto& keyRequest = std::get<platform::SecurityKeyRegistrationRequest>(requests[1]);
        EXPECT_EQ(platformRequest.relyingPartyIdentifier, "example.com");
        EXPECT_EQ(platformRequest.name, "alice@example.com");
        EXPECT_EQ(platformRequest.userID, toBytes("user-1"));
        EXPECT_EQ(platformRequest.challenge, Bytes(32, 0x11));
        EXPECT_EQ(keyRequest.relyingPartyIdentifier, "example.com");
        EXPECT_EQ(keyRequest.name, "alice@example.com");
        // The key request's display name is filled from the user name, not from userDisplayName;
        // "Alice Example" is only expected in the log.
        EXPECT_EQ(keyRequest.displayName, "alice@example.com");
        EXPECT_EQ(keyRequest.userID, toBytes("user-1"));
        EXPECT_EQ(keyRequest.credentialParameters, cases[i].expected);
        EXPECT_TRUE(answers.results.empty()) << "the outcome comes later, from the main queue";
        // Draining the loop delivers this case's outcome before the next case starts, so every
        // case sees exactly one answer.
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(answers.results.size(), 1u);
    }
    EXPECT_TRUE(log.contains("Registration fido success"));
    EXPECT_TRUE(log.contains("Ios more than 15"));
    EXPECT_TRUE(log.contains("32 bytes"));
    EXPECT_TRUE(log.contains("Alice Example"));
    EXPECT_TRUE(log.contains("authoriation in"));
    // Only the first run is checked for a presentation anchor, and it is expected on window 0.
    ASSERT_TRUE(authenticator->runs().front().anchor.has_value());
    EXPECT_EQ(authenticator->runs().front().anchor->windowIndex, 0u);
}

TEST_F(FidoControllerTest, AssertionNamesAllowedCredentialsOnBothRequests) {
    // The two entries differ in type, and the one typed "other" is still passed on. The credential
    // ID comes from rawId, not from the base64 id text.
    const AllowCredential first{.id = "AQI=", .type = "public-key", .rawId = {1, 2}};
    const AllowCredential second{.id = "Aw==", .type = "other", .rawId = {3}};
    struct Case {
        std::vector<std::optional<AllowCredential>> allow;
        std::vector<Bytes> ids;
    };
    // Empty entries in the allow list are dropped, so {first, nullopt, second} gives two IDs, in
    // order.
    const Case cases[] = {{{}, {}}, {{first, std::nullopt, second}, {{1, 2}, {3}}}};
    for (const auto& c : cases) {
        Answers answers;
        controller->signFido("example.com", Bytes{9, 9}, c.allow, answers.completion());
        const auto runs = authenticator->runs();
        const auto& requests = runs.back().requests;
        ASSERT_EQ(requests.size(), 2u);
        const auto& platformRequest = std::get<platform::PlatformAssertionRequest>(requests[0]);
        const auto& keyRequest = std::get<platform::SecurityKeyAssertionRequest>(requests[1]);
        EXPECT_EQ(platformRequest.relyingPartyIdentifier, "example.com");
        EXPECT_EQ(keyRequest.challenge, (Bytes{9, 9}));
        ASSERT_EQ(platformRequest.allowedCredentials.size(), c.ids.size());
        ASSERT_EQ(keyRequest.allowedCredentials.size(), c.ids.size());
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            EXPECT_EQ(platformRequest.allowedCredentials[i].credentialID, c.ids[i]);
            EXPECT_EQ(keyRequest.allowedCredentials[i].credentialID, c.ids[i]);
            // Every allowed credential on the security-key request gets the same three transports:
            // Bluetooth, NFC and USB, in that order.
            EXPECT_EQ(keyRequest.allowedCredentials[i].transports,
                      (std::vector<platform::SecurityKeyTransport>{platform::SecurityKeyTransport::bluetooth,
                                                                   platform::SecurityKeyTransport::nfc,
                                                                   platform::SecurityKeyTransport::usb}));
        }
        // Lets each case's ceremony answer before the next starts, so answers do not spill into
        // the following case.
        device.mainLoop->runUntilIdle();
    }
}

// --- outcomes ------------------------------------------------------------------------

TEST_F(FidoControllerTest, AttachmentFollowsTheKindThatAnswered) {
    struct Case {
        SimPasskeyAuthenticator::Kind kind;
        std::string attachment;
    };
    for (const auto& c : {Case{SimPasskeyAuthenticator::Kind::platform, "platform"},
                          Case{SimPasskeyAuthenticator::Kind::securityKey, "cross-platform"}}) {
        // The script chooses which request kind answers. A platform answer is reported as
        // "platform", a security-key answer as "cross-platform".
        script({.answeringKind = c.kind});
        Answers answers;
        controller->registrationFido(registration(), answers.completion());
        device.mainLoop->runUntilIdle();
        const auto parsed = parseJson(*answers.only().data);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->at("authenticatorAttachment"), c.attachment.c_str());
    }
}

TEST_F(FidoControllerTest, AnyPlatformErrorAnswersFidoFailedWithItsDescription) {
    test::LogCapture log;
    // A cancel makes the simulator report an error. Both ceremonies then answer "fidoFailed" with
    // the error's description as the message and no data.
    script({.userAction = SimPasskeyAuthenticator::UserAction::cancel});
    Answers reg, sig;
    controller->registrationFido(registration(), reg.completion());
    controller->signFido("example.com", Bytes{1}, {}, sig.completion());
    device.mainLoop->runUntilIdle();
    for (const auto* answers : {&reg, &sig}) {
        const auto& outcome = answers->only();
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.message, "The user canceled the passkey request.");
        EXPECT_EQ(outcome.data, std::nullopt);
        EXPECT_EQ(outcome.errorCode, "fidoFailed");
    }
    EXPECT_TRUE(log.contains("***********AUTHORIZATION CONTROLLER FAILE TO LOAD*************"));
}

// Covers two ways of having no usable authenticator: services reported unavailable, and a platform
// with no authenticator at all. In both, the controller answers inside the call, without a
// main-loop run, with its stored failedRegResponse, and the simulator records no run.
TEST_F(FidoControllerTest, MissingServicesAnswerBeforeTheCallReturns) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"services unavailable", [&] { script({.servicesAvailable = false}); }},
        {"no authenticator in the bundle",
         [&] {
             // Copies the platform instead of editing the shared one, so device.platform keeps its
             // authenticator. The new controller replaces the fixture's.
             auto bare = std::make_shared<platform::Platform>(*device.platform);
             bare->authenticator = nullptr;
             controller = FidoController::create(bare);
         }},
    };
    for (const auto& c : cases) {
        // The log capture is created after arranging, and it is expected to hold just one line
        // from the two calls below.
        c.arrange();
        test::LogCapture log;
        Answers reg, sig;
        controller->registrationFido(registration(), reg.completion());
        // This case goes through verifyFido with a request record rather than signFido, which
        // covers the second entry point.
        controller->verifyFido(FidoVerifyRequestModel{.rpID = "example.com", .challenge = {1}, .allowCredentials = {}},
                               sig.completion());
        for (const auto* answers : {&reg, &sig}) {
            ASSERT_EQ(answers->results.size(), 1u) << c.name;
            EXPECT_EQ(answers->only(), controller->failedRegResponse) << c.name;
        }
        EXPECT_EQ(controller->failedRegResponse.message, "Use IOS Version more than 15!");
        EXPECT_EQ(controller->failedRegResponse.errorCode, "platformNotSupported");
        EXPECT_FALSE(controller->failedRegResponse.success);
        // Only one line is expected although two ceremonies were attempted, so the failure path
        // adds nothing further to the log.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Registration fido success"}) << c.name;
        EXPECT_TRUE(authenticator->runs().empty()) << c.name;
    }
}

TEST_F(FidoControllerTest, OverlappingCeremoniesAnswerTheirOwnRequests) {
    authenticator->setScript({.holdRuns = true});
    Answers reg, sig;
    // An earlier passkey lets the assertion find a credential.
    {
        authenticator->setScript({});
        Answers setup;
        // The setup registration runs with the default script so it completes on the loop run
        // below; holding is switched on only afterwards.
        controller->registrationFido(registration(), setup.completion());
        device.mainLoop->runUntilIdle();
        authenticator->setScript({.holdRuns = true});
    }
    controller->registrationFido(registration(), reg.completion());
    controller->signFido("example.com", Bytes{7}, {}, sig.completion());
    // Both ceremonies now wait in the simulator, the registration at index 0 and the assertion at
    // index 1.
    ASSERT_EQ(authenticator->pendingRuns(), 2u);
    authenticator->finishRun(1);  // the assertion ends first
    authenticator->finishRun(0);
    // Each completion gets its own outcome, although the runs finished in the reverse of the order
    // they started. Both are read without running the main loop.
    EXPECT_EQ(reg.only().message, "Registration Success");
    EXPECT_EQ(sig.only().message, "Verify Success");
}

TEST_F(FidoControllerTest, CeremonyKeepsItsControllerAliveAndAnswersOnce) {
    authenticator->setScript({.holdRuns = true});
    Answers answers;
    controller->registrationFido(registration(), answers.completion());
    controller.reset();  // the owning service went away mid-ceremony
    // Ends the held run after the fixture dropped its pointer. The answer must still arrive,
    // exactly once, so the running ceremony is what keeps the controller alive.
    authenticator->finishRun();
    EXPECT_EQ(answers.only().message, "Registration Success");
}

// An authenticator that reports twice must not answer the page twice.
class DoubleReportingAuthenticator final : public platform::PasskeyAuthenticator {
public:
    // Reports the services as available, so the controller goes on to performRequests instead of
    // failing at once.
    bool servicesAvailable() const override { return true; }
    // Ignores the requests and the presentation context and calls the delegate three times before
    // returning: two errors and then a registration.
    void performRequests(std::vector<platform::AuthorizationRequest>,
                         std::shared_ptr<platform::AuthorizationControllerDelegate> delegate,
                         std::shared_ptr<platform::AuthorizationPresentationContextProviding>) override {
        delegate->didCompleteWithError(Error("x", 1, "first"));
        delegate->didCompleteWithError(Error("x", 2, "second"));
        delegate->didCompleteWithAuthorization(platform::PlatformCredentialRegistration{{1}, {2}, Bytes{3}});
    }
};

TEST_F(FidoControllerTest, OnlyTheFirstReportOfARunIsAnswered) {
    // The test builds its own controller from the platform after the swap. This authenticator
    // reports inside performRequests, and the test reads the answer without running the main loop;
    // only the first report, "first", may reach it.
    device.platform->authenticator = std::make_shared<DoubleReportingAuthenticator>();
    auto own = FidoController::create(device.platform);
    Answers answers;
    own->registrationFido(registration(), answers.completion());
    EXPECT_EQ(answers.only().message, "first");
}

}  // namespace
}  // namespace tavrin
