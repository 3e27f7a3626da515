/*
 * Checks the JSON records exchanged with the page: the result records the service answers with,
 * the support answer, the controller's outcome and the request records. Encoding writes keys in a
 * fixed order and leaves out absent optional fields. Decoding throws Error on a mistyped value or
 * malformed text, but ignores unknown keys. Each record's with() copies it with chosen fields
 * replaced, and the CodingKeys tests tie each enum value to its exact JSON key text.
 */
#include "model/FidoRegRequestModel.hpp"
#include "model/FidoRegResponseModel.hpp"
#include "model/FidoRegisterResultModel.hpp"
#include "model/FidoSupportModel.hpp"
#include "model/FidoVerifyRequestModel.hpp"
#include "model/FidoVerifyResultModel.hpp"
#include "model/PubCredModel.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tavrin {
namespace {

// Holds for a type with an instance jsonData() and a static fromData taking Bytes. It is used
// below to show which records have their own encode and decode pair.
template <class T>
concept HasRecordFamily = requires(const T& record) {
    record.jsonData();
    T::fromData(Bytes{});
};

// phone() and kPhone must agree. kPhone is the exact encoding of phone(), in field order, and it
// is spliced into every expected text that carries a device.
DeviceModel phone() {
    return DeviceModel{.model = "iPhone", .isPhysicalDevice = true, .osVersion = "iOS 17.4", .id = "ID-1",
                       .platform = "ios"};
}
const std::string kPhone =
    R"({"model":"iPhone","isPhysicalDevice":true,"osVersion":"iOS 17.4","id":"ID-1","platform":"ios"})";

// A full registration answer with every nested optional set, so encoding and round-tripping touch
// each level. errorCodes holds one empty text, which is written as [""] rather than left out.
FidoRegisterResultModel credentialAnswer() {
    return FidoRegisterResultModel{
        .success = true,
        .message = "Registration Success",
        .data = DataRegisterResult{.response = RegisterResponse{.clientDataJSON = "cd",
                                                                .attestationObject = "ao",
                                                                .transports = std::vector<std::string>{"internal",
                                                                                                       "hybrid"}},
                                   .authenticatorAttachment = "platform",
                                   .clientExtensionResults = ClientExtensionResults{.credProps = CredProps{.rk = true}},
                                   .id = "AQ",
                                   .rawID = "AQ",
                                   .type = "public-key"},
        .device = phone(),
        .errorCodes = std::vector<std::string>{""}};
}

// A full sign-in answer. userHandle is an empty text that is present, so it is written as "" and
// not dropped.
FidoVerifyResultModel signInAnswer() {
    return FidoVerifyResultModel{
        .success = true,
        .message = "Verify Success",
        .data = DataVerifyResult{.id = "AQ",
                                 .type = "public-key",
                                 .rawID = "AQ",
                                 .response = Response{.clientDataJSON = "cd",
                                                      .authenticatorData = "ad",
                                                      .signature = "sg",
                                                      .userHandle = ""}},
        .device = phone(),
        .errorCodes = std::vector<std::string>{""}};
}

// Each case compares the whole optional text from jsonString with its expected string, so key
// order, omissions and escaping are all pinned.
TEST(FidoResultRecords, EncodeTheShapesThePageReceives) {
    struct Case {
        std::string name;
        std::function<std::optional<std::string>()> encode;
        std::string json;
    };
    // rawID fields are written under the key "rawId". Absent members vanish, so an all-absent
    // verify answer is "{}". An empty transports list is still written as [], while an absent one
    // leaves no key.
    const Case cases[] = {
        {"registration with credential", [] { return credentialAnswer().jsonString(); },
         R"({"success":true,"message":"Registration Success","data":{"response":{"clientDataJSON":"cd",)"
         R"("attestationObject":"ao","transports":["internal","hybrid"]},"authenticatorAttachment":"platform",)"
         R"("clientExtensionResults":{"credProps":{"rk":true}},"id":"AQ","rawId":"AQ","type":"public-key"},)"
         R"("device":)" + kPhone + R"(,"errorCodes":[""]})"},
        {"sign-in with credential", [] { return signInAnswer().jsonString(); },
         R"({"success":true,"message":"Verify Success","data":{"id":"AQ","type":"public-key","rawId":"AQ",)"
         R"("response":{"clientDataJSON":"cd","authenticatorData":"ad","signature":"sg","userHandle":""}},)"
         R"("device":)" + kPhone + R"(,"errorCodes":[""]})"},
        {"failed registration, message with slash",
         [] {
             // A slash inside a text is escaped as "\/" on output. With data absent, the data key
             // does not appear.
             return FidoRegisterResultModel{.success = false, .message = "a/b", .device = phone(),
                                            .errorCodes = std::vector<std::string>{"fidoRegFailed"}}
                 .jsonString();
         },
         R"({"success":false,"message":"a\/b","device":)" + kPhone + R"(,"errorCodes":["fidoRegFailed"]})"},
        {"empty verify answer", [] { return FidoVerifyResultModel{}.jsonString(); }, "{}"},
        {"rk false", [] { return CredProps{.rk = false}.jsonString(); }, R"({"rk":false})"},
        {"rk absent", [] { return ClientExtensionResults{.credProps = CredProps{}}.jsonString(); },
         R"({"credProps":{}})"},
        {"empty transports", [] { return RegisterResponse{.transports = std::vector<std::string>{}}.jsonString(); },
         R"({"transports":[]})"},
        {"absent transports", [] { return RegisterResponse{.clientDataJSON = "x"}.jsonString(); },
         R"({"clientDataJSON":"x"})"},
        {"data without response", [] { return DataVerifyResult{.id = "x"}.jsonString(); }, R"({"id":"x"})"},
        {"response without signature",
         [] { return Response{.clientDataJSON = "c", .userHandle = ""}.jsonString(); },
         R"({"clientDataJSON":"c","userHandle":""})"},
        {"support answer",
         [] {
             return FidoSupportModel{.success = true, .message = "", .isSupported = false, .device = phone()}
                 .jsonString();
         },
         R"({"success":true,"message":"","isSupported":false,"device":)" + kPhone + "}"},
        {"controller outcome", [] { return FidoRegResponseModel{.success = false}.jsonString(); },
         R"({"success":false})"},
    };
    // Comparing optionals means an encoding that returns nothing also fails the case.
    for (const auto& c : cases) EXPECT_EQ(c.encode(), c.json) << c.name;
}

TEST(FidoResultRecords, DecodeByTheRecordRules) {
    struct Case {
        std::string name;
        std::function<void()> decode;
        bool fails;
    };
    // Each case only records whether decoding throws Error. A text where a truth value belongs, a
    // device without its platform key, data given as a list, malformed text, and an outcome
    // without success all throw; unknown keys next to a null success do not.
    const Case cases[] = {
        {"success as text", [] { FidoRegisterResultModel::fromString(R"({"success":"true"})"); }, true},
        {"verify success as text", [] { FidoVerifyResultModel::fromString(R"({"success":"true"})"); }, true},
        {"device without platform",
         [] {
             FidoVerifyResultModel::fromString(
                 R"({"device":{"model":"m","isPhysicalDevice":true,"osVersion":"o","id":"i"}})");
         },
         true},
        {"data a list", [] { FidoRegisterResultModel::fromString(R"({"data":[]})"); }, true},
        {"not JSON", [] { FidoSupportModel::fromString("{"); }, true},
        {"outcome without success", [] { FidoRegResponseModel::fromString(R"({"message":"m"})"); }, true},
        {"unknown keys", [] { FidoRegisterResultModel::fromString(R"({"other":1,"success":null})"); }, false},
    };
    for (const auto& c : cases) {
        if (c.fails) EXPECT_THROW(c.decode(), Error) << c.name;
        else EXPECT_NO_THROW(c.decode()) << c.name;
    }

    // A JSON null for an optional field decodes as absent rather than as an error.
    EXPECT_EQ(FidoRegisterResultModel::fromString(R"({"success":null})").success, std::nullopt);
    // Decoding matches keys exactly: only "rawId" fills rawID, and "rawID" is treated as an
    // unknown key.
    EXPECT_EQ(DataRegisterResult::fromString(R"({"rawID":"x"})").rawID, std::nullopt);
    EXPECT_EQ(DataRegisterResult::fromString(R"({"rawId":"x"})").rawID, "x");
    EXPECT_EQ(DataVerifyResult::fromString(R"({"rawID":"x"})").rawID, std::nullopt);
    // An empty errorCodes list stays present and empty, and it encodes back as [] rather than
    // being dropped.
    const auto emptyCodes = FidoVerifyResultModel::fromString(R"({"errorCodes":[]})");
    EXPECT_EQ(emptyCodes.errorCodes, std::vector<std::string>{});
    EXPECT_EQ(emptyCodes.jsonString(), R"({"errorCodes":[]})");
    // Encoding and then decoding gives back an equal record for both full answers.
    EXPECT_EQ(FidoRegisterResultModel::fromString(*credentialAnswer().jsonString()), credentialAnswer());
    EXPECT_EQ(FidoVerifyResultModel::fromString(*signInAnswer().jsonString()), signInAnswer());
}

TEST(FidoResultRecords, CopiesKeepReplaceOrClear) {
    // with() with no argument gives an unchanged copy. Passing an empty optional for a field
    // clears it, so the cleared message disappears from the encoding.
    EXPECT_EQ(credentialAnswer().with().jsonString(), credentialAnswer().jsonString());
    EXPECT_EQ(signInAnswer().with().jsonString(), signInAnswer().jsonString());
    EXPECT_EQ(credentialAnswer().with({.data = std::optional<DataRegisterResult>{}}).data, std::nullopt);
    EXPECT_EQ(signInAnswer().with({.message = std::optional<std::string>{}}).jsonString()->find("message"),
              std::string::npos);
    EXPECT_EQ(FidoSupportModel{.isSupported = false}.with({.isSupported = std::optional<bool>{}}).isSupported,
              std::nullopt);

    // The controller's outcome can change a field but never clear one.
    const FidoRegResponseModel outcome{.success = false, .message = "m", .errorCode = "fidoFailed"};
    // Fields named in the argument replace the old values; message and errorCode are not named, so
    // they keep theirs.
    const auto changed = outcome.with({.success = true, .data = "d"});
    EXPECT_TRUE(changed.success);
    EXPECT_EQ(changed.message, "m");
    EXPECT_EQ(changed.data, "d");
    EXPECT_EQ(changed.errorCode, "fidoFailed");
}

TEST(FidoResultRecords, CodingKeysNameTheJsonKeys) {
    // stringValue gives the JSON key for a CodingKeys value, and codingKey reads it back with
    // letter case matched exactly. The keys "rawId", "rpId", "userId" and "rpEntityId" end in a
    // lower-case d, although the fields end in ID.
    EXPECT_EQ(DataRegisterResult::stringValue(DataRegisterResult::CodingKeys::rawID), "rawId");
    EXPECT_EQ(DataRegisterResult::codingKey("rawId"), DataRegisterResult::CodingKeys::rawID);
    EXPECT_EQ(DataRegisterResult::codingKey("rawID"), std::nullopt);
    EXPECT_EQ(DataVerifyResult::stringValue(DataVerifyResult::CodingKeys::rawID), "rawId");
    EXPECT_EQ(DataVerifyResult::codingKey("response"), DataVerifyResult::CodingKeys::response);
    EXPECT_EQ(DataVerifyResult::codingKey("Response"), std::nullopt);
    EXPECT_EQ(FidoVerifyRequestModel::stringValue(FidoVerifyRequestModel::CodingKeys::rpID), "rpId");

    using K = FidoRegRequestModel::CodingKeys;
    // Every pair must convert both ways, so a renamed key or a changed enumerator fails here.
    const std::pair<K, const char*> keys[] = {
        {K::challenge, "challenge"}, {K::rpEntityID, "rpEntityId"}, {K::rpEntityName, "rpEntityName"},
        {K::userID, "userId"}, {K::userName, "userName"}, {K::userDisplayName, "userDisplayName"},
        {K::pubKeyCredParams, "pubKeyCredParams"}, {K::pubKeyIds, "pubKeyIds"}};
    for (const auto& [key, text] : keys) {
        EXPECT_EQ(FidoRegRequestModel::stringValue(key), text);
        EXPECT_EQ(FidoRegRequestModel::codingKey(text), key);
    }
    EXPECT_EQ(FidoRegRequestModel::codingKey("rpEntityID"), std::nullopt);
}

// Byte fields of the request travel as standard base64, not the URL-safe form. {0xfb, 0xff} splits
// into 111110 111111 1111 (padded to 111100), giving "+", "/", "8" and one "=", and the encoder
// escapes "/" as "\/". An empty rawId is written as "".
TEST(FidoRequestRecords, VerifyRequestTravelsWithStandardBase64) {
    const FidoVerifyRequestModel request{
        .rpID = "example.com",
        .challenge = {0xfb, 0xff},
        .allowCredentials = {AllowCredential{.id = "", .type = "public-key", .rawId = {}},
                             AllowCredential{.id = "+/8=", .type = "public-key", .rawId = {0xfb, 0xff}}}};
    const std::string json =
        R"({"rpId":"example.com","challenge":"+\/8=","allowCredentials":[{"id":"","type":"public-key","rawId":""},)"
        R"({"id":"+\/8=","type":"public-key","rawId":"+\/8="}]})";
    EXPECT_EQ(request.jsonString(), json);
    EXPECT_EQ(FidoVerifyRequestModel::fromString(json), request);
    // Unlike the result records, the request always writes challenge and allowCredentials, as ""
    // and [] when empty.
    EXPECT_EQ(FidoVerifyRequestModel{.rpID = "r"}.jsonString(), R"({"rpId":"r","challenge":"","allowCredentials":[]})");

    struct Case {
        const char* json;
        bool fails;
    };
    // allowCredentials and each entry's rawId are required on decoding. A challenge in URL-safe
    // letters is refused, and so is an rpId that is a number.
    const Case cases[] = {
        {R"({"rpId":"r","challenge":""})", true},
        {R"({"rpId":"r","challenge":"","allowCredentials":[]})", false},
        {R"({"rpId":"r","challenge":"-_8","allowCredentials":[]})", true},  // URL-safe is not standard base64
        {R"({"rpId":"r","challenge":"","allowCredentials":[{"id":"","type":"t"}]})", true},
        {R"({"rpId":1,"challenge":"","allowCredentials":[]})", true},
    };
    for (const auto& c : cases) {
        if (c.fails) EXPECT_THROW(FidoVerifyRequestModel::fromString(c.json), Error) << c.json;
        else EXPECT_NO_THROW(FidoVerifyRequestModel::fromString(c.json)) << c.json;
    }
    // with() replaces rpID and keeps the allowed credentials as they were.
    EXPECT_EQ(request.with({.rpID = "other"}).rpID, "other");
    EXPECT_EQ(request.with({.rpID = "other"}).allowCredentials, request.allowCredentials);
}

// PubCredModel lists travel only through pubCredModelToJson and pubCredModelFromJson. The latter
// reads Bytes and throws Error for a bare object, an entry without alg, an alg written as text, or
// text that is not JSON. An empty array gives an empty list.
TEST(FidoRequestRecords, PubCredModelListsCodeAsArrays) {
    EXPECT_EQ(toString(pubCredModelToJson({})), "[]");
    const std::vector<PubCredModel> two{{.type = "public-key", .alg = -7}, {.type = "public-key", .alg = -257}};
    EXPECT_EQ(toString(pubCredModelToJson(two)), R"([{"type":"public-key","alg":-7},{"type":"public-key","alg":-257}])");
    EXPECT_EQ(pubCredModelFromJson(pubCredModelToJson(two)), two);
    EXPECT_TRUE(pubCredModelFromJson(toBytes("[]")).empty());

    for (const char* bad : {R"({"type":"public-key","alg":-7})", R"([{"type":"public-key"}])",
                            R"([{"type":"public-key","alg":"-7"}])", "not json"})
        EXPECT_THROW(pubCredModelFromJson(toBytes(bad)), Error) << bad;

    // Coded only as a list through the two functions: no record family of its own.
    static_assert(!HasRecordFamily<PubCredModel>);
    static_assert(HasRecordFamily<AllowCredential>);

    // Its fields are plain members that can be assigned directly.
    PubCredModel changeable{.type = "public-key", .alg = -7};
    changeable.alg = -8;
    EXPECT_EQ(changeable.alg, -8);
}

}  // namespace
}  // namespace tavrin
