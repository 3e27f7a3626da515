/*
 * Tests BiometricService's check, register and verify operations against a simulated device whose
 * owner prompt follows a script. Each operation goes through the fixture's answerOf, which calls
 * it from the main queue and holds prompt replies until the call has returned, so beforeReturn
 * shows whether the service answered synchronously. stored() reads the raw "biometricKey" entry
 * the service keeps in user defaults, so tests can compare storage with what was registered. The
 * cases cover input refused before any prompt, storage only after an approving prompt, and
 * verification encrypting the page's challenge with the stored public key. Other cases cover which
 * queue each answer arrives on and a registration kept through a file-backed store.
 */
#include "BiometricTestSupport.hpp"
#include "EncryptTestKeys.hpp"

#include "core/Base64.hpp"
#include "core/Json.hpp"
#include "interface/JsHandler.hpp"
#include "platform/linux/FileUserDefaults.hpp"
#include "service/BiometricService.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tavrin {
namespace {

using sim::SimLocalAuthentication;
using Script = SimLocalAuthentication::Script;
namespace json = boost::json;

// Empty error-code list, the value a successful answer carries in errorCodes.
const std::vector<std::string> kNone{};

// Smallest registration the service accepts; the id is a json value so a test can pass a number as
// well as text.
json::value registration(const std::string& publicKey, json::value credentialId) {
    return json::object{{"publicKey", publicKey}, {"credentialId", std::move(credentialId)}};
}

// Parses the answer's own JSON text, so tests see exactly the fields the page would get, absent
// ones included; both dereferences expect jsonString and parseJson to yield a value.
json::object jsonOf(const auto& record) { return parseJson(*record.jsonString())->as_object(); }

class BiometricServiceTest : public test::BiometricDeviceTest {
protected:
    using Check = test::Answers<RegisteredBiometricModel>::Answer;
    using Register = test::Answers<RegisterBiometricModel>::Answer;
    using Verify = test::Answers<VerifyBiometricModel>::Answer;

    // Each helper runs one service call through answerOf, which returns the single answer with
    // where it ran and whether it came before the call returned.
    Check check() {
        return answerOf<RegisteredBiometricModel>([&](auto completion) { service->checkBiometric(completion); });
    }
    Register registerWith(const json::value& data) {
        return answerOf<RegisterBiometricModel>([&](auto completion) { service->registerBiometric(data, completion); });
    }
    Verify verifyWith(const json::value& data) {
        return answerOf<VerifyBiometricModel>([&](auto completion) { service->verifyBiometric(data, completion); });
    }
    // nullopt when nothing is stored, otherwise the whole entry as written, extra fields included.
    std::optional<json::value> stored() const { return device.userDefaults->object("biometricKey"); }

    // Held by unique_ptr so a test can release the service while a prompt is still open.
    std::unique_ptr<BiometricService> service = std::make_unique<BiometricService>();
    const test::RsaKeyPair& keys = test::rsaKeyPair();
    // Base64 of a fixed text; verification tests decrypt the answer and compare it with these same
    // bytes.
    const std::string challenge = base64::encode(toBytes("page challenge"));
};

TEST_F(BiometricServiceTest, CheckOnAFreshInstallReportsNoCredentials) {
    const auto answer = check();
    // Checking opens no prompt, so the answer comes during the call and on the main queue.
    EXPECT_TRUE(answer.beforeReturn);
    EXPECT_TRUE(answer.onMainQueue);
    const auto object = jsonOf(answer.value);
    EXPECT_EQ(object.at("registered"), false);
    // With nothing stored, the answer leaves credentialIds out rather than sending an empty list,
    // and gives the reason in error.
    EXPECT_FALSE(object.contains("credentialIds"));
    EXPECT_EQ(object.at("error"), (json::array{"bioNoCredIds"}));
    EXPECT_EQ(answer.value.device, JsHandler().getDeviceInfo());
    // No authentication context was made, so a check never prompts the owner.
    EXPECT_EQ(auth->contextsMade(), 0u);
}

TEST_F(BiometricServiceTest, IncompleteRegistrationIsRefusedWithoutPromptOrStore) {
    // Every input that is not an object holding both publicKey and credentialId: partial objects,
    // other JSON kinds, and a valid registration wrapped in an array.
    const json::value cases[] = {
        json::object{{"publicKey", keys.publicKey}},
        json::object{{"credentialId", "cred-1"}},
        json::object{},
        "a text",
        42,
        json::array{registration(keys.publicKey, "cred-1")},
        nullptr,
    };
    // Once on a fresh install, once over an earlier registration that must stay.
    for (const bool registeredBefore : {false, true}) {
        // The earlier registration is made before the snapshot, so each refusal is compared with
        // that state rather than with a fresh install.
        if (registeredBefore) registerWith(registration(keys.publicKey, "earlier"));
        const auto before = stored();
        const auto contexts = auth->contextsMade();
        for (const auto& data : cases) {
            SCOPED_TRACE(json::serialize(data));
            const auto answer = registerWith(data);
            EXPECT_TRUE(answer.beforeReturn);
            EXPECT_EQ(answer.value.success, false);
            EXPECT_EQ(answer.value.message, "Registration Failed. Missing required fields");
            EXPECT_EQ(answer.value.errorCodes, std::vector<std::string>{"jsMissingFields"});
            // A refusal leaves the stored entry exactly as it was.
            EXPECT_EQ(stored(), before);
            // A refusal opens no prompt either: the context count does not move.
            EXPECT_EQ(auth->contextsMade(), contexts);
        }
        // A fresh install stays unregistered, and an earlier registration survives all seven
        // refusals.
        EXPECT_EQ(check().value.registered, registeredBefore);
    }
}

TEST_F(BiometricServiceTest, RegistrationIsStoredOnlyWhenThePromptApproves) {
    struct Case {
        const char* name;
        Script script;
        bool success;
        std::string message;
        std::vector<std::string> errorCodes;
        // prompted is whether the script lets a prompt open; a cannotEvaluate script fails before
        // any prompt, so its answer comes synchronously on the main queue.
        bool prompted;
    };
    // The failure scripts all map to bioAuthFailed, each with the message its scripted code gives.
    const Case cases[] = {
        {"owner authenticated", Script::success(), true, "Registration Success", kNone, true},
        {"prompt cancelled", Script::failure(-2), false, "The user did cancel", {"bioAuthFailed"}, true},
        {"owner not recognised", Script::failure(-1), false, "The user failed to provide valid credentials",
         {"bioAuthFailed"}, true},
        {"cannot evaluate", Script::cannotEvaluate(-5), false, "Passcode is not set on the device", {"bioAuthFailed"},
         false},
    };
    // Each case on a fresh install and over an earlier registration.
    for (const bool earlier : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (earlier ? ", over an earlier registration" : ", fresh install"));
            // Cleared each time so one case's success does not become the next case's earlier
            // registration.
            device.userDefaults->removeObject("biometricKey");
            const json::value before =
                json::object{{"publicKey", keys.publicKey}, {"credentialId", "earlier"}, {"rpName", "Old"}};
            if (earlier) device.userDefaults->set(before, "biometricKey");

            auth->setScript(c.script);
            const json::value data = json::object{
                {"publicKey", keys.publicKey}, {"credentialId", std::string("cred-") + c.name}, {"rpName", "Bank"}};
            const auto answer = registerWith(data);
            EXPECT_EQ(answer.value.success, c.success);
            EXPECT_EQ(answer.value.message, c.message);
            EXPECT_EQ(answer.value.errorCodes, c.errorCodes);
            // When a prompt opens, the answer comes from the reply queue after the call has
            // returned; otherwise it comes during the call on the main queue.
            EXPECT_EQ(answer.beforeReturn, !c.prompted);
            EXPECT_EQ(answer.onReplyQueue, c.prompted);
            EXPECT_EQ(answer.onMainQueue, !c.prompted);

            const auto checked = check().value;
            // Success replaces the entry with exactly the sent data; a failure leaves an earlier
            // registration in place or, on a fresh install, nothing at all.
            if (c.success) {
                EXPECT_EQ(stored(), data);
                EXPECT_TRUE(checked.registered);
                EXPECT_EQ(checked.credentialIds, std::vector<std::string>{std::string("cred-") + c.name});
            } else if (earlier) {
                EXPECT_EQ(stored(), before);
                EXPECT_TRUE(checked.registered);
                EXPECT_EQ(checked.credentialIds, std::vector<std::string>{"earlier"});
            } else {
                EXPECT_EQ(stored(), std::nullopt);
                EXPECT_FALSE(checked.registered);
                EXPECT_EQ(checked.error, std::vector<std::string>{"bioNoCredIds"});
            }
        }
    }
}

TEST_F(BiometricServiceTest, NothingIsStoredWhileThePromptIsOpen) {
    // Holding replies keeps the prompt open, so the state between the call and the approval can be
    // observed.
    auth->holdReplies(true);
    test::Answers<RegisterBiometricModel> answers;
    auto completion = answers.completion(device.mainLoop, auth->replyQueue());
    const auto data = registration(keys.publicKey, "cred-1");
    // Called directly rather than through answerOf, so the test can look in before the reply is
    // released.
    onMain([&] { service->registerBiometric(data, completion); });
    EXPECT_EQ(answers.count(), 0u);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_FALSE(check().value.registered);
    // Only once the approval runs is the registration answered and stored.
    auth->releaseReplies();
    EXPECT_TRUE(answers.first().value.success);
    EXPECT_EQ(stored(), data);
}

TEST_F(BiometricServiceTest, SecondRegistrationReplacesTheFirstWhole) {
    // The first registration carries a field the second lacks; the second must replace it whole,
    // not merge into it.
    registerWith(json::object{{"publicKey", keys.publicKey}, {"credentialId", "first"}, {"onlyInFirst", true}});
    const auto second = registration(keys.publicKey, "second");
    registerWith(second);
    EXPECT_EQ(stored(), second);
    EXPECT_EQ(check().value.credentialIds, std::vector<std::string>{"second"});
}

// A numeric credentialId still counts as registered, but check sends no credentialIds and
// verification omits credentialId while still encrypting.
TEST_F(BiometricServiceTest, NumericCredentialIdRegistersButIsNeverEchoed) {
    registerWith(registration(keys.publicKey, 12345));
    const auto checked = jsonOf(check().value);
    EXPECT_EQ(checked.at("registered"), true);
    EXPECT_FALSE(checked.contains("credentialIds"));
    // error is present but empty here, unlike the fresh install's bioNoCredIds.
    EXPECT_EQ(checked.at("error"), json::array{});

    const auto verified = verifyWith(json::object{{"challenge", challenge}}).value;
    EXPECT_TRUE(verified.success);
    EXPECT_EQ(verified.credentialId, std::nullopt);
    ASSERT_TRUE(verified.encryptedChallenge);
    // Decrypting with the matching private key gives back the challenge bytes, so the service
    // encrypted with the stored public key.
    EXPECT_EQ(test::oaepDecrypt(keys.privateKey, *verified.encryptedChallenge), toBytes("page challenge"));
}

// A null field in the registration is stored as null, not dropped.
TEST_F(BiometricServiceTest, NullsAreStoredAsTheyCame) {
    const json::value data =
        json::object{{"publicKey", keys.publicKey}, {"credentialId", "cred-1"}, {"note", nullptr}};
    EXPECT_TRUE(registerWith(data).value.success);
    EXPECT_EQ(stored(), data);
}

TEST_F(BiometricServiceTest, SuccessfulVerificationEncryptsTheChallengeForThePage) {
    registerWith(registration(keys.publicKey, "cred-1"));
    const auto first = verifyWith(json::object{{"challenge", challenge}});
    const auto second = verifyWith(json::object{{"challenge", challenge}});
    for (const auto* answer : {&first, &second}) {
        EXPECT_FALSE(answer->beforeReturn);
        EXPECT_TRUE(answer->onReplyQueue);
        EXPECT_FALSE(answer->onMainQueue);
        EXPECT_TRUE(answer->value.success);
        // Verification answers with the same success message registration uses.
        EXPECT_EQ(answer->value.message, "Registration Success");
        EXPECT_EQ(answer->value.credentialId, "cred-1");
        EXPECT_EQ(answer->value.errorCodes, kNone);
        ASSERT_TRUE(answer->value.encryptedChallenge);
        EXPECT_EQ(test::oaepDecrypt(keys.privateKey, *answer->value.encryptedChallenge), toBytes("page challenge"));
    }
    // OAEP encryption is randomised, so two encryptions of one challenge differ.
    EXPECT_NE(first.value.encryptedChallenge, second.value.encryptedChallenge);

    // The page reads the text back whatever "/" escaping the answer uses.
    const std::string text = *first.value.jsonString();
    // Parsing the text gives back the same base64 string the model holds, however it was escaped.
    EXPECT_EQ(jsonOf(first.value).at("encryptedChallenge"), json::value(*first.value.encryptedChallenge));
    // Base64 may contain '/', and each one in the text must be written as \/; the text opens with
    // '{', so at is never 0 here.
    for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1))
        EXPECT_EQ(text[at - 1], '\\') << "unescaped / at " << at;
}

TEST_F(BiometricServiceTest, VerificationUsesTheRegistrationStoredWhenThePromptSucceeds) {
    // A key pair of another size, so its key cannot be mistaken for the first.
    const auto& otherKeys = test::rsaKeyPair(3072);
    registerWith(registration(keys.publicKey, "old"));
    auth->holdReplies(true);
    test::Answers<VerifyBiometricModel> answers;
    auto completion = answers.completion(device.mainLoop, auth->replyQueue());
    onMain([&] { service->verifyBiometric(json::object{{"challenge", challenge}}, completion); });
    // The entry is swapped while the prompt is open; the answer names the new id and decrypts only
    // with the new key, so storage is read after approval, not at the call.
    device.userDefaults->set(registration(otherKeys.publicKey, "new"), "biometricKey");
    auth->releaseReplies();
    const auto answer = answers.first().value;
    EXPECT_EQ(answer.credentialId, "new");
    ASSERT_TRUE(answer.encryptedChallenge);
    EXPECT_EQ(test::oaepDecrypt(otherKeys.privateKey, *answer.encryptedChallenge), toBytes("page challenge"));
}

TEST_F(BiometricServiceTest, VerificationWithoutATextChallengeIsRefusedWithoutPrompt) {
    registerWith(registration(keys.publicKey, "cred-1"));
    const auto contexts = auth->contextsMade();
    // Missing, null, numeric and array challenges, plus data that is no object; each is refused
    // during the call.
    const json::value cases[] = {
        json::object{}, json::object{{"challenge", nullptr}}, json::object{{"challenge", 7}},
        json::object{{"challenge", json::array{}}}, "challenge", nullptr,
    };
    for (const auto& data : cases) {
        SCOPED_TRACE(json::serialize(data));
        const auto answer = verifyWith(data);
        EXPECT_TRUE(answer.beforeReturn);
        const auto object = jsonOf(answer.value);
        EXPECT_EQ(object.at("success"), false);
        EXPECT_EQ(object.at("message"), "Verification Failed. Missing required fields");
        EXPECT_EQ(object.at("errorCodes"), json::array{"jsMissingFields"});
        // A refusal carries neither encryptedChallenge nor credentialId in its JSON, not even as
        // null.
        EXPECT_FALSE(object.contains("encryptedChallenge"));
        EXPECT_FALSE(object.contains("credentialId"));
    }
    EXPECT_EQ(auth->contextsMade(), contexts);
}

TEST_F(BiometricServiceTest, VerificationOutcomesAfterThePrompt) {
    struct Case {
        const char* name;
        std::optional<json::value> registered;  // stored before the verification
        Script script;
        std::string challenge;
        bool success;
        std::string message;
        std::vector<std::string> errorCodes;
        bool encrypted;
        std::optional<std::string> credentialId;
        // true only for cannotEvaluate, where no prompt opens.
        bool beforeReturn;
    };
    const std::string good = base64::encode(toBytes("page challenge"));
    const auto reg = registration(keys.publicKey, "cred-1");
    // Three groups: an approved prompt that finds no usable registration fails with
    // bioPublicKeyNotFound; a usable registration whose challenge or key cannot be used (215 bytes
    // is too long for the test key) still succeeds with credentialId but no encryptedChallenge; a
    // failing or unstartable prompt gives bioAuthFailed.
    const Case cases[] = {
        {"nothing registered", std::nullopt, Script::success(), good, false, "Registration Success",
         {"bioPublicKeyNotFound"}, false, std::nullopt, false},
        {"registration without credential id", json::object{{"publicKey", keys.publicKey}}, Script::success(), good,
         false, "Registration Success", {"bioPublicKeyNotFound"}, false, std::nullopt, false},
        {"stored public key is null", json::object{{"publicKey", nullptr}, {"credentialId", "cred-1"}},
         Script::success(), good, false, "Registration Success", {"bioPublicKeyNotFound"}, false, std::nullopt, false},
        {"stored public key missing", json::object{{"credentialId", "cred-1"}}, Script::success(), good, false,
         "Registration Success", {"bioPublicKeyNotFound"}, false, std::nullopt, false},
        {"challenge not base64", reg, Script::success(), "not base64!", true, "Registration Success", kNone, false,
         "cred-1", false},
        {"challenge too long for the key", reg, Script::success(), base64::encode(Bytes(215, 1)), true,
         "Registration Success", kNone, false, "cred-1", false},
        {"stored key is not a key", registration("QUJD", "cred-1"), Script::success(), good, true,
         "Registration Success", kNone, false, "cred-1", false},
        {"prompt cancelled", reg, Script::failure(-2), good, false, "The user did cancel", {"bioAuthFailed"}, false,
         std::nullopt, false},
        {"prompt failed without error", reg, Script::failureWithoutError(), good, false,
         "Did not find error code on LAError object", {"bioAuthFailed"}, false, std::nullopt, false},
        {"cannot evaluate", reg, Script::cannotEvaluate(-7), good, false,
         "Authentication could not start because the user has not enrolled in biometric authentication.",
         {"bioAuthFailed"}, false, std::nullopt, true},
    };
    // Each case sets or clears the entry itself, so the cases do not depend on their order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.registered)
            device.userDefaults->set(*c.registered, "biometricKey");
        else
            device.userDefaults->removeObject("biometricKey");
        auth->setScript(c.script);
        const auto answer = verifyWith(json::object{{"challenge", c.challenge}});
        EXPECT_EQ(answer.beforeReturn, c.beforeReturn);
        EXPECT_EQ(answer.value.success, c.success);
        EXPECT_EQ(answer.value.message, c.message);
        EXPECT_EQ(answer.value.errorCodes, c.errorCodes);
        EXPECT_EQ(answer.value.encryptedChallenge.has_value(), c.encrypted);
        EXPECT_EQ(answer.value.credentialId, c.credentialId);
        // The JSON leaves encryptedChallenge out whenever the model has none.
        EXPECT_EQ(jsonOf(answer.value).contains("encryptedChallenge"), c.encrypted);
    }
}

// Releasing the service while the prompt is open does not lose the answer; the reply still runs
// the completion with the stored registration.
TEST_F(BiometricServiceTest, AnswerStillComesWhenTheServiceIsReleasedDuringThePrompt) {
    registerWith(registration(keys.publicKey, "cred-1"));
    auth->holdReplies(true);
    test::Answers<VerifyBiometricModel> answers;
    auto completion = answers.completion(device.mainLoop, auth->replyQueue());
    onMain([&] { service->verifyBiometric(json::object{{"challenge", challenge}}, completion); });
    service.reset();
    auth->releaseReplies();
    const auto answer = answers.first().value;
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.credentialId, "cred-1");
}

// Two separate services share only a file-backed defaults store, so the second sees the
// registration through the file alone.
TEST(BiometricServicePersistence, RegistrationSurvivesARestart) {
    test::TempDir dir;
    auto device = sim::makeDevice(dir.path());
    const auto file = dir.path() / "user-defaults.json";
    const auto& keys = test::rsaKeyPair();
    // Copies the device platform but gives each service its own defaults object and a new
    // simulated prompt on the device's dispatch.
    auto platformWith = [&](std::shared_ptr<platform::UserDefaults> defaults) {
        auto p = std::make_shared<platform::Platform>(*device.platform);
        p->userDefaults = std::move(defaults);
        p->localAuthentication = std::make_shared<SimLocalAuthentication>(*device.dispatch);
        return p;
    };
    {
        // Approved on the prompt's reply queue; the service may be gone by then.
        auto p = platformWith(std::make_shared<linux_::FileUserDefaults>(file));
        std::static_pointer_cast<SimLocalAuthentication>(p->localAuthentication)->setScript(Script::success());
        std::promise<bool> registered;
        // The service is a temporary; the promise, not the service, carries the answer out of the
        // reply queue.
        BiometricService(p).registerBiometric(registration(keys.publicKey, "kept"),
                                              [&](const RegisterBiometricModel& m) { registered.set_value(m.success); });
        auto answer = registered.get_future();
        // A 30-second limit makes a lost reply fail the test rather than hang it.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_TRUE(answer.get());
    }

    std::optional<RegisteredBiometricModel> checked;
    // Checking answers during the call, so checked is set once the statement ends.
    BiometricService(platformWith(std::make_shared<linux_::FileUserDefaults>(file)))
        .checkBiometric([&](const RegisteredBiometricModel& m) { checked = m; });
    ASSERT_TRUE(checked);
    EXPECT_TRUE(checked->registered);
    EXPECT_EQ(checked->credentialIds, std::vector<std::string>{"kept"});
    // Stops the device's dispatch before the test's locals are destroyed.
    device.dispatch->shutdown();
}

}  // namespace
}  // namespace tavrin
