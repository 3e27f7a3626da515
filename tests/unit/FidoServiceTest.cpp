/*
 * Checks FidoService. The service takes the page's request body as JSON, checks its fields,
 * decides whether the relying party may be used from the asking page, and then runs a ceremony
 * through its controller, answering with result records. The helpers build bodies in the page's
 * form, where byte arrays arrive as objects keyed "0", "1" and so on, and edited() removes or
 * mistypes one field at a time. Malformed bodies are expected to be answered inside the call,
 * while refusals and ceremony outcomes arrive only once the main loop runs. ScriptedController
 * replaces the real controller to feed the service unusual outcomes.
 */
#include "platform/sim/SimPasskeyAuthenticator.hpp"
#include "service/FidoService.hpp"
#include "support/TestSupport.hpp"

#include "core/Base64.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace tavrin {
namespace {

using sim::SimPasskeyAuthenticator;
namespace json = boost::json;

json::value parse(const std::string& text) { return json::parse(text); }

/// The page's byte-array index object for `bytes`.
json::object indexObject(const Bytes& bytes) {
    // Each byte is stored under its decimal index, so {0x01, 0x02} becomes {"0":1,"1":2}; an empty
    // input gives an empty object.
    json::object o;
    for (std::size_t i = 0; i < bytes.size(); ++i) o[std::to_string(i)] = bytes[i];
    return o;
}

// Registration options in the page's form: the challenge and the user id as index objects, and
// each alg as a decimal text, which is the form _getAlgValues reads.
json::value registrationBody(const std::string& rpId = "example.com") {
    json::object publicKey;
    publicKey["challenge"] = indexObject(Bytes(32, 0x42));
    publicKey["rp"] = {{"id", rpId}, {"name", "Example"}};
    publicKey["user"] = {{"id", indexObject(toBytes("user-7"))}, {"name", "alice"}, {"displayName", "Alice"}};
    publicKey["pubKeyCredParams"] = json::array{{{"type", "public-key"}, {"alg", "-7"}},
                                                {{"type", "public-key"}, {"alg", "-257"}}};
    publicKey["timeout"] = 60000;  // further options are ignored
    return {{"params", {{"publicKey", publicKey}}}};
}

// allow defaults to an empty list that is still present, so the body passes the required-field
// check.
json::value assertionBody(json::array allow = {}, const std::string& rpId = "example.com") {
    json::object publicKey;
    publicKey["challenge"] = indexObject(Bytes(32, 0x24));
    publicKey["rpId"] = rpId;
    publicKey["allowCredentials"] = std::move(allow);
    return {{"params", {{"publicKey", publicKey}}}};
}

/// Sets `path` (keys separated by "/") in `body` to `value`, or removes the
/// entry when `value` is absent.
json::value edited(json::value body, const std::string& path, std::optional<json::value> value) {
    // Walks every path segment but the last with operator[] and as_object(). A missing
    // intermediate key is inserted as null, and as_object() then throws, so every path must name
    // existing objects up to its last segment.
    json::object* at = &body.as_object();
    std::string rest = path;
    for (auto slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
        at = &(*at)[rest.substr(0, slash)].as_object();
        rest = rest.substr(slash + 1);
    }
    // With a value the last key is set or overwritten; without one it is erased, and erasing a key
    // that is not there leaves the body unchanged.
    if (value) (*at)[rest] = *value;
    else at->erase(rest);
    return body;
}

class FidoServiceTest : public test::SimDeviceTest {
protected:
    // The service is created after installPlatform(), with no arguments; the tests expect it to
    // reach the simulated authenticator installed above.
    FidoServiceTest() {
        authenticator = std::make_shared<SimPasskeyAuthenticator>(device.mainLoop, device.appBundle->dataDirectory());
        device.platform->authenticator = authenticator;
        installPlatform();
        service = std::make_unique<FidoService>();
    }

    // Starts a registration, drains the main loop and returns every answer given, so callers can
    // check there was exactly one.
    std::vector<FidoRegisterResultModel> registerAndRun(const json::value& body) {
        std::vector<FidoRegisterResultModel> answers;
        service->registerFido(body, scope, [&](const FidoRegisterResultModel& a) { answers.push_back(a); });
        device.mainLoop->runUntilIdle();
        return answers;
    }
    // The sign-in counterpart of registerAndRun, with the same fixture scope.
    std::vector<FidoVerifyResultModel> signAndRun(const json::value& body) {
        std::vector<FidoVerifyResultModel> answers;
        service->signFido(body, scope, [&](const FidoVerifyResultModel& a) { answers.push_back(a); });
        device.mainLoop->runUntilIdle();
        return answers;
    }

    std::shared_ptr<SimPasskeyAuthenticator> authenticator;
    std::unique_ptr<FidoService> service;
    /// A page of a subdomain asking for its parent, "example.com".
    RelyingPartyScope scope{.pageOrigin = "https://login.example.com"};
};

// --- readers of page values ------------------------------------------------------------

TEST_F(FidoServiceTest, ConvertAlgToUIntReadsIndexObjects) {
    struct Case {
        const char* object;
        Bytes bytes;
    };
    // The result has as many bytes as the object has entries, and byte i is read from the key
    // spelled i in decimal. A missing key, or a value that is not a whole number from 0 to 255,
    // gives 0. So {"0":1,"1":2,"x":3} has three entries, reads "0", "1" and "2", and gives 1, 2,
    // 0.
    const Case cases[] = {
        {R"({})", {}},
        {R"({"0":1,"1":2,"2":255})", {1, 2, 255}},
        {R"({"1":5})", {0}},                         // one entry; "0" missing and "1" never read
        {R"({"0":1,"1":2,"x":3})", {1, 2, 0}},       // "x" counts but is never read
        {R"({"0":256,"1":-1,"2":1.5,"3":"7","4":null,"5":[1],"6":{}})", {0, 0, 0, 0, 0, 0, 0}},
        {R"({"01":9,"1":8})", {0, 8}},               // "01" is no index text
        {R"({"1":2,"0":1})", {1, 2}},                // order of the entries does not matter
        {R"({"0":true,"1":false})", {0, 0}},         // truth values are no bytes
        {R"({"0":3.0})", {3}},                       // a whole number written with a fraction
    };
    for (const auto& c : cases)
        EXPECT_EQ(service->_convertAlgToUInt(parse(c.object).as_object()), c.bytes) << c.object;
}

TEST_F(FidoServiceTest, GetAlgValuesReadsDecimalTexts) {
    struct Case {
        const char* list;
        std::vector<std::int64_t> values;
    };
    // Only alg values that are JSON texts count, and only when the whole text is a decimal integer
    // with at most one leading sign that fits in int64. Every other entry is skipped: numbers,
    // null, missing alg, whitespace, fractions, hex and overflow. So one past INT64_MAX is
    // dropped, while both limits pass.
    const Case cases[] = {
        {R"([])", {}},
        {R"([{"alg":-7},{"alg":-257}])", {}},  // JSON numbers are skipped
        {R"([{"type":"public-key","alg":"-7"},{"alg":"-257"},{"alg":"+8"},{"alg":"0"}])", {-7, -257, 8, 0}},
        {R"([{"alg":" -7"},{"alg":"-7 "},{"alg":"1.5"},{"alg":""},{"alg":"-"},{"alg":"+"},{"alg":"+-1"},{"alg":"0x1"}])",
         {}},
        {R"([{"alg":"9223372036854775807"},{"alg":"-9223372036854775808"},{"alg":"9223372036854775808"}])",
         {INT64_MAX, INT64_MIN}},
        {R"([{"alg":null},{"type":"public-key"},"-7",7,{"alg":"-35"}])", {-35}},
    };
    for (const auto& c : cases) EXPECT_EQ(service->_getAlgValues(parse(c.list).as_array()), c.values) << c.list;
}

TEST_F(FidoServiceTest, SupportQueryAnswersNotSupportedAtOnce) {
    for (bool available : {true, false}) {
        authenticator->setScript({.servicesAvailable = available});
        std::optional<FidoSupportModel> answer;
        // The answer arrives inside the call and reports isSupported as false, whether or not the
        // simulator offers passkey services.
        service->isJsFidoSupport([&](const FidoSupportModel& a) { answer = a; });
        ASSERT_TRUE(answer);
        // The device record comes from the service's own handler, so the expected text holds
        // whatever device info it reports.
        const auto device = service->jsHandler->getDeviceInfo();
        EXPECT_EQ(*answer->jsonString(),
                  R"({"success":true,"message":"","isSupported":false,"device":)" + *device.jsonString() + "}");
    }
}

// --- missing or mistyped options ----------------------------------------------------------

TEST_F(FidoServiceTest, RegistrationWithMissingOrMistypedOptionsAnswersOnceAtOnce) {
    const auto good = registrationBody();
    struct Case {
        std::string name;
        json::value body;
    };
    // Every case removes one field or gives it the wrong JSON type. One of them is a
    // pubKeyCredParams list holding a text, which _getAlgValues on its own would skip but the body
    // check refuses.
    const std::vector<Case> cases = {
        {"body not an object", json::value("text")},
        {"body null", json::value(nullptr)},
        {"no params", json::object{{"publicKey", good.at("params").at("publicKey")}}},
        {"params not an object", json::object{{"params", json::array{}}}},
        {"no publicKey", edited(good, "params/publicKey", std::nullopt)},
        {"no challenge", edited(good, "params/publicKey/challenge", std::nullopt)},
        {"no rp", edited(good, "params/publicKey/rp", std::nullopt)},
        {"no user", edited(good, "params/publicKey/user", std::nullopt)},
        {"no pubKeyCredParams", edited(good, "params/publicKey/pubKeyCredParams", std::nullopt)},
        {"challenge a list", edited(good, "params/publicKey/challenge", json::array{1, 2})},
        {"challenge null", edited(good, "params/publicKey/challenge", json::value(nullptr))},
        {"rp without name", edited(good, "params/publicKey/rp/name", std::nullopt)},
        {"rp id a number", edited(good, "params/publicKey/rp/id", json::value(5))},
        {"user without displayName", edited(good, "params/publicKey/user/displayName", std::nullopt)},
        {"user id a text", edited(good, "params/publicKey/user/id", json::value("abc"))},
        {"user name null", edited(good, "params/publicKey/user/name", json::value(nullptr))},
        {"params list holds a text", edited(good, "params/publicKey/pubKeyCredParams", json::array{"-7"})},
        {"params an object", edited(good, "params/publicKey/pubKeyCredParams", json::object{})},
    };
    for (const auto& c : cases) {
        std::vector<FidoRegisterResultModel> answers;
        service->registerFido(c.body, scope, [&](const FidoRegisterResultModel& a) { answers.push_back(a); });
        // The answer is counted before and after the loop runs: exactly one, given inside the
        // call, and none added later.
        ASSERT_EQ(answers.size(), 1u) << c.name << ": answered before the call returned";
        device.mainLoop->runUntilIdle();
        ASSERT_EQ(answers.size(), 1u) << c.name;
        // Every malformed body gets the same failed shape, with the message about missing fields
        // and the code "jsMissingFields".
        const auto deviceJson = *service->jsHandler->getDeviceInfo().jsonString();
        EXPECT_EQ(*answers[0].jsonString(),
                  R"({"success":false,"message":"Verification Failed. Missing required fields","device":)" +
                      deviceJson + R"(,"errorCodes":["jsMissingFields"]})")
            << c.name;
    }
    // Checked once for all cases: no malformed body reaches the authenticator.
    EXPECT_TRUE(authenticator->runs().empty()) << "no ceremony starts";
}

TEST_F(FidoServiceTest, AssertionWithMissingOrMistypedOptionsAnswersOnceAtOnce) {
    const auto good = assertionBody();
    struct Case {
        std::string name;
        json::value body;
    };
    // For sign-in, rpId must be a text, the challenge an object, and allowCredentials a present
    // list; the failed answer has the same shape as for registration.
    const std::vector<Case> cases = {
        {"body a list", json::array{good}},
        {"no params", json::object{}},
        {"publicKey a text", edited(good, "params/publicKey", json::value("x"))},
        {"no rpId", edited(good, "params/publicKey/rpId", std::nullopt)},
        {"no challenge", edited(good, "params/publicKey/challenge", std::nullopt)},
        {"rpId a number", edited(good, "params/publicKey/rpId", json::value(1))},
        {"rpId null", edited(good, "params/publicKey/rpId", json::value(nullptr))},
        {"challenge a text", edited(good, "params/publicKey/challenge", json::value("abc"))},
        {"no allowCredentials", edited(good, "params/publicKey/allowCredentials", std::nullopt)},
        {"allowCredentials an object", edited(good, "params/publicKey/allowCredentials", json::object{})},
    };
    for (const auto& c : cases) {
        std::vector<FidoVerifyResultModel> answers;
        service->signFido(c.body, scope, [&](const FidoVerifyResultModel& a) { answers.push_back(a); });
        ASSERT_EQ(answers.size(), 1u) << c.name;
        device.mainLoop->runUntilIdle();
        ASSERT_EQ(answers.size(), 1u) << c.name;
        const auto deviceJson = *service->jsHandler->getDeviceInfo().jsonString();
        EXPECT_EQ(*answers[0].jsonString(),
                  R"({"success":false,"message":"Verification Failed. Missing required fields","device":)" +
                      deviceJson + R"(,"errorCodes":["jsMissingFields"]})")
            << c.name;
    }
    EXPECT_TRUE(authenticator->runs().empty());
}

// --- relying parties ------------------------------------------------------------------------

TEST_F(FidoServiceTest, CeremoniesRunOnlyForTheRelyingPartiesTheScopeAllows) {
    using Ids = std::vector<std::string>;
    const std::string notAssociated = "is not one this app is associated with.";
    const std::string notRelated = "is neither the page's domain nor a registrable parent of it.";
    const std::string noOrigin = ": the origin of the page that asks is unknown.";
    const std::string noHost = "is neither a domain name nor an IP address.";
    struct Case {
        const char* name;
        std::string rpId;
        Ids declared;
        std::string origin;
        std::optional<std::string> refusal;  // the end of the answer's message; nothing: the ceremony runs
    };
    const Case cases[] = {
        // The host declares its relying parties: only those, whatever the page.
        {"declared", "example.com", {"other.test", "example.com"}, "", std::nullopt},
        {"declared, other letter case", "Example.COM", {"example.com"}, "", std::nullopt},
        {"declared with a trailing dot", "example.com", {"EXAMPLE.com."}, "", std::nullopt},
        {"undeclared, though the page's own host", "evil.test", {"example.com"}, "https://evil.test", notAssociated},
        {"a parent of a declared id", "example.com", {"login.example.com"}, "https://login.example.com",
         notAssociated},
        {"the rpId with a trailing dot", "example.com.", {"example.com"}, "", notAssociated},
        // None declared: the asking page's host or a registrable parent of it.
        {"the page's host", "login.example.com", {}, "https://login.example.com", std::nullopt},
        {"the page's host, other letter case", "LOGIN.Example.com", {}, "https://login.example.com", std::nullopt},
        {"parent domain", "example.com", {}, "https://login.example.com:8443", std::nullopt},
        {"parent under a two-label suffix", "example.co.uk", {}, "https://a.b.example.co.uk", std::nullopt},
        {"page host with a trailing dot", "example.com", {}, "https://login.example.com.", std::nullopt},
        {"rpId with a trailing dot", "example.com.", {}, "https://login.example.com", notRelated},
        {"a subdomain of the page", "a.login.example.com", {}, "https://login.example.com", notRelated},
        {"a sibling", "other.example.com", {}, "https://login.example.com", notRelated},
        {"a suffix inside a label", "ample.com", {}, "https://example.com", notRelated},
        {"an unrelated site", "bank.test", {}, "https://login.example.com", notRelated},
        {"public suffix co.uk", "co.uk", {}, "https://shop.example.co.uk", notRelated},
        {"public suffix github.io", "github.io", {}, "https://someone.github.io", notRelated},
        {"top-level domain", "com", {}, "https://login.example.com", notRelated},
        {"IP address equal", "127.0.0.1", {}, "http://127.0.0.1:8080", std::nullopt},
        {"IPv6 address equal", "::1", {}, "http://[::1]:8080", std::nullopt},
        {"IP address not equal", "127.0.0.2", {}, "http://127.0.0.1:8080", notRelated},
        {"the tail of an IP address", "0.0.1", {}, "http://127.0.0.1", noHost},
        // An id that names no host is refused whoever asks, even where the
        // page's host reads the same.
        {"empty rpId", "", {}, "https://login.example.com", noHost},
        {"a lone dot", ".", {}, "https://.", noHost},
        {"a lone dot, declared", ".", {"."}, "", noHost},
        {"brackets around a name", "[z]", {}, "https://z", noHost},
        {"brackets around an IPv4 address", "[127.0.0.1]", {}, "http://127.0.0.1", noHost},
        {"an empty label", "a..example.com", {}, "https://a..example.com", noHost},
        {"a leading dot", ".example.com", {}, "https://login.example.com", noHost},
        {"a blank", "exa mple.com", {"exa mple.com"}, "", noHost},
        {"an IPv4 address out of range", "1.2.3.999", {}, "http://1.2.3.999", noHost},
        {"a number as the last label", "example.0x1f", {}, "http://example.0x1f", noHost},
        {"IPv6 address in brackets", "[::1]", {}, "http://[::1]:8080", std::nullopt},
        {"a name with an underscore", "_dev.example.com", {}, "https://_dev.example.com", std::nullopt},
        {"no origin", "example.com", {}, "", noOrigin},
        {"an opaque origin", "example.com", {}, "null", noOrigin},
    };
    // scope is replaced in each case, and both flows use the same rpId. Both answers, refusals
    // included, are expected only after the main loop runs, unlike the malformed-body answers
    // above.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scope = {.declaredIds = c.declared, .pageOrigin = c.origin};
        // The simulator's run count grows across cases, so each case compares against the count
        // taken before it.
        const auto runsBefore = authenticator->runs().size();
        std::vector<FidoRegisterResultModel> reg;
        std::vector<FidoVerifyResultModel> sig;
        service->registerFido(registrationBody(c.rpId), scope, [&](const FidoRegisterResultModel& a) { reg.push_back(a); });
        service->signFido(assertionBody({}, c.rpId), scope, [&](const FidoVerifyResultModel& a) { sig.push_back(a); });
        EXPECT_TRUE(reg.empty() && sig.empty()) << "answered later, as any ceremony";
        device.mainLoop->runUntilIdle();
        ASSERT_EQ(reg.size(), 1u);
        ASSERT_EQ(sig.size(), 1u);

        if (c.refusal) {
            EXPECT_EQ(authenticator->runs().size(), runsBefore) << "no authenticator runs";
            for (const auto& message : {reg[0].message, sig[0].message}) {
                ASSERT_TRUE(message);
                // Each refusal message names the rpId in quotes and ends with the reason's text.
                // The registration refusal carries fidoRegFailed and the sign-in refusal
                // fidoVerifyFailed.
                EXPECT_TRUE(message->ends_with(*c.refusal)) << *message;
                EXPECT_NE(message->find("relying party \"" + c.rpId + "\""), std::string::npos) << *message;
            }
            EXPECT_EQ(reg[0].success, false);
            EXPECT_EQ(reg[0].data, std::nullopt);
            EXPECT_EQ(reg[0].errorCodes, std::vector<std::string>{"fidoRegFailed"});
            EXPECT_EQ(reg[0].device, service->jsHandler->getDeviceInfo());
            EXPECT_EQ(sig[0].success, false);
            EXPECT_EQ(sig[0].data, std::nullopt);
            EXPECT_EQ(sig[0].errorCodes, std::vector<std::string>{"fidoVerifyFailed"});
            continue;
        }
        // An allowed relying party starts one run for registration and one for sign-in.
        EXPECT_EQ(authenticator->runs().size(), runsBefore + 2);
        ASSERT_EQ(reg[0].success, true);
        // The client data names the relying party's origin, as the phone writes it.
        const auto clientData = base64::decodeUrl(*reg[0].data->response->clientDataJSON);
        ASSERT_TRUE(clientData);
        const auto origin = json::parse(std::string(clientData->begin(), clientData->end())).at("origin");
        EXPECT_EQ(origin, json::value("https://" + c.rpId));
        EXPECT_EQ(sig[0].success, true);
    }
}

// --- ceremonies ---------------------------------------------------------------------------

TEST_F(FidoServiceTest, RegistrationAnswersWithTheCredentialOnTheMainQueue) {
    struct Case {
        SimPasskeyAuthenticator::Kind kind;
        const char* attachment;
    };
    for (const auto& c : {Case{SimPasskeyAuthenticator::Kind::platform, "platform"},
                          Case{SimPasskeyAuthenticator::Kind::securityKey, "cross-platform"}}) {
        authenticator->setScript({.answeringKind = c.kind});
        std::vector<FidoRegisterResultModel> answers;
        // The completion checks that it runs on the main loop, and nothing may arrive before the
        // loop runs.
        service->registerFido(registrationBody(), scope, [&](const FidoRegisterResultModel& a) {
            EXPECT_TRUE(device.mainLoop->isCurrent());
            answers.push_back(a);
        });
        EXPECT_TRUE(answers.empty());
        device.mainLoop->runUntilIdle();
        ASSERT_EQ(answers.size(), 1u);
        const auto& a = answers[0];
        EXPECT_EQ(a.success, true);
        EXPECT_EQ(a.message, "Registration Success");
        // Even a success carries errorCodes, holding one empty text.
        EXPECT_EQ(a.errorCodes, std::vector<std::string>{""});
        EXPECT_EQ(a.device, service->jsHandler->getDeviceInfo());
        ASSERT_TRUE(a.data && a.data->response);
        EXPECT_EQ(a.data->authenticatorAttachment, c.attachment);
        EXPECT_EQ(a.data->type, "public-key");
        EXPECT_EQ(a.data->id, a.data->rawID);
        EXPECT_EQ(a.data->response->transports, (std::vector<std::string>{"internal", "hybrid"}));
        EXPECT_EQ(a.data->clientExtensionResults->credProps->rk, true);
        // The simulator's last stored credential is the new one. Its ID gives the answer's id in
        // URL-safe base64, and its user handle and algorithm come from the body: "user-7" and -7,
        // the first entry of the body's list.
        const auto stored = authenticator->credentials().back();
        EXPECT_EQ(a.data->id, base64::encodeUrl(stored.credentialId));
        EXPECT_EQ(stored.userHandle, toBytes("user-7"));
        EXPECT_EQ(stored.algorithm, -7);

        const auto text = *a.jsonString();
        EXPECT_NE(text.find(R"("rawId":")"), std::string::npos);
        EXPECT_NE(text.find(R"("errorCodes":[""])"), std::string::npos);
    }
}

TEST_F(FidoServiceTest, CeremoniesWithoutCredentialAnswerFailedOnTheMainQueue) {
    struct Case {
        std::string name;
        SimPasskeyAuthenticator::Script script;
        std::string message;
    };
    // A missing-services outcome, which the controller gives inside the call, still reaches the
    // page only after the main loop runs. Both flows carry the same message, with fidoRegFailed
    // for registration and fidoVerifyFailed for sign-in.
    const Case cases[] = {
        {"user cancels", {.userAction = SimPasskeyAuthenticator::UserAction::cancel},
         "The user canceled the passkey request."},
        {"services missing", {.servicesAvailable = false}, "Use IOS Version more than 15!"},
    };
    for (const auto& c : cases) {
        authenticator->setScript(c.script);
        std::vector<FidoRegisterResultModel> reg;
        std::vector<FidoVerifyResultModel> sig;
        service->registerFido(registrationBody(), scope, [&](const FidoRegisterResultModel& a) { reg.push_back(a); });
        service->signFido(assertionBody(), scope, [&](const FidoVerifyResultModel& a) { sig.push_back(a); });
        EXPECT_TRUE(reg.empty() && sig.empty()) << c.name << ": answers come after the call returned";
        device.mainLoop->runUntilIdle();
        ASSERT_EQ(reg.size(), 1u) << c.name;
        ASSERT_EQ(sig.size(), 1u) << c.name;
        const auto deviceJson = *service->jsHandler->getDeviceInfo().jsonString();
        EXPECT_EQ(*reg[0].jsonString(), R"({"success":false,"message":")" + c.message + R"(","device":)" +
                                            deviceJson + R"(,"errorCodes":["fidoRegFailed"]})")
            << c.name;
        EXPECT_EQ(*sig[0].jsonString(), R"({"success":false,"message":")" + c.message + R"(","device":)" +
                                            deviceJson + R"(,"errorCodes":["fidoVerifyFailed"]})")
            << c.name;
    }
}

TEST_F(FidoServiceTest, SignInUsesTheAllowedCredentialsThatFit) {
    // Registers first, so the simulator holds a credential for example.com that the sign-in can
    // find.
    ASSERT_EQ(registerAndRun(registrationBody()).at(0).success, true);
    const auto stored = authenticator->credentials().back();

    json::array allow{
        json::object{{"id", indexObject(stored.credentialId)}, {"type", "public-key"}},
        json::object{{"id", "text id"}, {"type", "public-key"}},        // id not an object: skipped
        json::object{{"id", indexObject({1, 2})}},                      // no type: skipped
        json::value(5),                                                  // not an object: skipped
        json::object{{"id", json::object{}}, {"type", "something-else"}},  // empty id, any type: kept
    };
    const auto answers = signAndRun(assertionBody(allow));
    ASSERT_EQ(answers.size(), 1u);
    const auto& a = answers[0];
    EXPECT_EQ(a.success, true);
    EXPECT_EQ(a.message, "Verify Success");
    EXPECT_EQ(a.errorCodes, std::vector<std::string>{""});
    ASSERT_TRUE(a.data && a.data->response);
    EXPECT_EQ(a.data->id, base64::encodeUrl(stored.credentialId));
    EXPECT_EQ(a.data->rawID, a.data->id);
    EXPECT_EQ(a.data->type, "public-key");
    // The user handle comes back as the URL-safe base64 of the registered user id.
    EXPECT_EQ(a.data->response->userHandle, base64::encodeUrl(toBytes("user-7")));

    const auto runs = authenticator->runs();
    const auto& requests = runs.back().requests;
    // Only entries whose id is an object and that carry a type reach the request, in their
    // original order. The empty id object gives an empty credential ID.
    const auto& allowed = std::get<platform::PlatformAssertionRequest>(requests[0]).allowedCredentials;
    ASSERT_EQ(allowed.size(), 2u);
    EXPECT_EQ(allowed[0].credentialID, stored.credentialId);
    EXPECT_EQ(allowed[1].credentialID, Bytes{});
    EXPECT_EQ(std::get<platform::PlatformAssertionRequest>(requests[0]).challenge, Bytes(32, 0x24));
}

TEST_F(FidoServiceTest, SignInWithoutMatchingCredentialAnswersFidoVerifyFailed) {
    ASSERT_EQ(registerAndRun(registrationBody()).at(0).success, true);
    struct Case {
        std::string name;
        json::value body;
    };
    // login.example.com is allowed by the scope as the page's own host, so the ceremony runs but
    // finds no credential registered there. An unknown ID finds none either; both answer
    // fidoVerifyFailed with no data.
    const Case cases[] = {
        {"other relying party", assertionBody({}, "login.example.com")},
        {"unknown credential id",
         assertionBody(json::array{json::object{{"id", indexObject({9, 9, 9})}, {"type", "public-key"}}})},
    };
    for (const auto& c : cases) {
        const auto answers = signAndRun(c.body);
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0].success, false) << c.name;
        EXPECT_EQ(answers[0].data, std::nullopt) << c.name;
        EXPECT_EQ(answers[0].errorCodes, std::vector<std::string>{"fidoVerifyFailed"}) << c.name;
    }
}

TEST_F(FidoServiceTest, OverlappingRequestsAreEachAnsweredWithTheirOwnOutcome) {
    ASSERT_EQ(registerAndRun(registrationBody()).at(0).success, true);
    // Both ceremonies are held. finishRun(0) is called twice: the first call ends the
    // registration, and the second, as the test expects, ends the assertion still pending.
    authenticator->setScript({.holdRuns = true});
    std::vector<FidoRegisterResultModel> reg;
    std::vector<FidoVerifyResultModel> sig;
    service->registerFido(registrationBody(), scope, [&](const FidoRegisterResultModel& a) { reg.push_back(a); });
    service->signFido(assertionBody(), scope, [&](const FidoVerifyResultModel& a) { sig.push_back(a); });
    authenticator->finishRun(0);  // the registration ends after the assertion started
    authenticator->finishRun(0);
    // Answers are delivered only when the main loop runs, after both runs have finished.
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(reg.size(), 1u);
    ASSERT_EQ(sig.size(), 1u);
    EXPECT_EQ(reg[0].message, "Registration Success");
    EXPECT_EQ(sig[0].message, "Verify Success");
}

// --- outcomes the controller should not give, answered all the same ------------------------

/// A controller that answers every request with a scripted result.
class ScriptedController final : public FidoController {
public:
    // Calls the base constructor with a bare platform, which the controller tests show cannot be
    // done from outside a derived class.
    ScriptedController(std::shared_ptr<const platform::Platform> platform, Result result)
        : FidoController(std::move(platform)), result_(std::move(result)) {}
    // Both entry points call the completion at once with the stored result, whatever the request.
    void registrationFido(const FidoRegRequestModel&, Completion completion) override { completion(result_); }
    void verifyFido(const FidoVerifyRequestModel&, Completion completion) override { completion(result_); }

private:
    Result result_;
};

TEST_F(FidoServiceTest, UnreadableOutcomesStillGetOneFailedAnswer) {
    // Builds a successful outcome whose data is the given text. The same outcome serves both
    // flows, so sign-in also sees the message "Registration Success".
    auto ok = [](std::string text) {
        return FidoController::Result(FidoRegResponseModel{.success = true, .message = "Registration Success",
                                                           .data = std::move(text)});
    };
    const Error error("Auth", 3, "went wrong");
    struct Case {
        std::string name;
        FidoController::Result result;
        std::string message;
        bool errorLogged;       // "Registration failed: " / "Verification failed: " and the error
        bool parseErrorLogged;  // "Error parsing JSON: " from each flow
    };
    // An Error result fails both flows with its description and logs it under each flow's prefix.
    // The two unparsable texts log one "Error parsing JSON: " line per flow, two in all. A list,
    // or a record with missing or mistyped keys, fails without that line. No case logs a user
    // handle.
    const Case cases[] = {
        {"error result", FidoController::Result(error), "went wrong", true, false},
        {"not JSON", ok("{\"id\": "), "The credential could not be read.", false, true},
        {"a bare text", ok("\"id\""), "The credential could not be read.", false, true},
        {"a list", ok("[]"), "The credential could not be read.", false, false},
        {"keys missing", ok(R"({"id":"a","type":"public-key"})"), "The credential could not be read.", false, false},
        {"key mistyped", ok(R"({"id":1,"type":"public-key","rawId":"a","response":{}})"),
         "The credential could not be read.", false, false},
    };
    // Counts the captured lines with a given prefix, so the test can expect exactly two
    // parse-error lines, one from each flow.
    const auto linesStartingWith = [](const test::LogCapture& log, std::string_view prefix) {
        return std::ranges::count_if(log.lines(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    for (const auto& c : cases) {
        test::LogCapture log;
        // Each case puts a fresh scripted controller into the service before both flows run, with
        // its own log capture.
        service->fido = std::make_shared<ScriptedController>(device.platform, c.result);
        const auto reg = registerAndRun(registrationBody());
        const auto sig = signAndRun(assertionBody());
        ASSERT_EQ(reg.size(), 1u) << c.name;
        ASSERT_EQ(sig.size(), 1u) << c.name;
        EXPECT_EQ(reg[0].success, false) << c.name;
        EXPECT_EQ(reg[0].message, c.message) << c.name;
        EXPECT_EQ(reg[0].data, std::nullopt) << c.name;
        EXPECT_EQ(reg[0].errorCodes, std::vector<std::string>{"fidoRegFailed"}) << c.name;
        EXPECT_EQ(sig[0].success, false) << c.name;
        EXPECT_EQ(sig[0].errorCodes, std::vector<std::string>{"fidoVerifyFailed"}) << c.name;
        EXPECT_EQ(log.contains("Registration failed: " + error.text()), c.errorLogged) << c.name;
        EXPECT_EQ(log.contains("Verification failed: " + error.text()), c.errorLogged) << c.name;
        EXPECT_EQ(linesStartingWith(log, "Error parsing JSON: "), c.parseErrorLogged ? 2 : 0) << c.name;
        EXPECT_EQ(linesStartingWith(log, "User Handle: "), 0) << c.name;
    }
}

TEST_F(FidoServiceTest, QuoteParenthesisPairsAreDroppedBeforeReading) {
    // `")` after a value's closing quote: dropping the pair leaves valid JSON.
    const std::string text = "            {\n            \"id\": \"AQ\"\"),\n            \"type\": \"public-key\",\n"
                             "            \"rawId\": \"AQ\",\n            \"response\": {\n"
                             "              \"clientDataJSON\": \"e30\",\n              \"authenticatorData\": \"AA\",\n"
                             "              \"signature\": \"AB\",\n              \"userHandle\": \"\"\n            }\n"
                             "          }";
    // Only sign-in is run here. Traced: the id line reads "id": "AQ""), and once the
    // quote-parenthesis pair is dropped it reads "id": "AQ", so the answer's id is AQ.
    service->fido = std::make_shared<ScriptedController>(
        device.platform, FidoRegResponseModel{.success = true, .message = "Verify Success", .data = text});
    test::LogCapture log;
    const auto sig = signAndRun(assertionBody());
    ASSERT_EQ(sig.size(), 1u);
    EXPECT_EQ(sig[0].success, true);
    EXPECT_EQ(sig[0].data->id, "AQ");
    EXPECT_EQ(sig[0].data->response->userHandle, "");
    EXPECT_EQ(sig[0].errorCodes, std::vector<std::string>{""});
    // A successful read logs the user handle, even an empty one, and logs the cleaned text, which
    // must contain no quote-parenthesis pair.
    EXPECT_TRUE(log.contains("User Handle: "));
    bool cleanedLogged = false;
    for (const auto& line : log.lines())
        cleanedLogged |= line.starts_with("Cleaned json string : ") && line.find("\")") == std::string::npos;
    EXPECT_TRUE(cleanedLogged);
}

TEST_F(FidoServiceTest, AnswersReachThePageAfterTheServiceIsGone) {
    std::vector<FidoRegisterResultModel> answers;
    service->registerFido(registrationBody(), scope, [&](const FidoRegisterResultModel& a) { answers.push_back(a); });
    // Releasing the service before the main loop runs must not lose the answer: the registration
    // still completes once, with success.
    service.reset();
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].success, true);
}

}  // namespace
}  // namespace tavrin
