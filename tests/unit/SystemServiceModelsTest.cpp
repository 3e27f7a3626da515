// The records of the system, push-token and Ashield answers: the keys they
// write, the ones they leave out, and the ones a decode insists on.
#include "model/AshieldResponseModel.hpp"
#include "model/CopyToClipboardModel.hpp"
#include "model/CustomSchemeRegisteredModel.hpp"
#include "model/EventSupportModel.hpp"
#include "model/GetFcmModel.hpp"
#include "model/SystemServiceModel.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tavrin {
namespace {

// Device text shared by every case. The round trips below show the records write its keys back in
// this same order.
const char* kDevice = R"({"model":"iPhone","isPhysicalDevice":true,"osVersion":"iOS 17.4","id":"X","platform":"ios"})";

// Wraps fromString of record type R and drops the result. Decoders of different types then fit one
// std::function field, and only whether they throw is seen.
template <class R>
std::function<void(const std::string&)> decoder() {
    return [](const std::string& text) { (void)R::fromString(text); };
}

// Optional fields without a value are left out on write. A default record therefore writes "{}",
// and a record decoded with only its required keys writes back the same text.
TEST(SystemServiceModels, EmptyOptionalsAreLeftOut) {
    EXPECT_EQ(*CopyToClipboardModel{}.jsonString(), "{}");
    EXPECT_EQ(*EventSupportModel{}.jsonString(), "{}");
    EXPECT_EQ(*SystemServiceModel::fromString(std::string(R"({"success":false,"connectivity":"other","device":)") +
                                              kDevice + "}")
                   .jsonString(),
              std::string(R"({"success":false,"connectivity":"other","device":)") + kDevice + "}");
    const auto ashield = AshieldResponseModel::fromString(std::string(R"({"success":false,"device":)") + kDevice + "}");
    // None of the optional fields is filled from text that lacks them.
    EXPECT_FALSE(ashield.message || ashield.authTransactionID || ashield.regTransactionID || ashield.errorCodes);
    EXPECT_EQ(*ashield.jsonString(), std::string(R"({"success":false,"device":)") + kDevice + "}");
}

// The transaction ids are read and written under keys ending in "Id" with a lower-case d. A key
// ending in upper-case "ID" is not read at all.
TEST(SystemServiceModels, AshieldIdsTravelUnderTheirLowerCaseDKeys) {
    const auto text = std::string(R"({"success":false,"message":"m","authTransactionId":"a","regTransactionId":"r",)") +
                      R"("device":)" + kDevice + R"(,"errorCodes":["platformNotSupported"]})";
    const auto record = AshieldResponseModel::fromString(text);
    EXPECT_EQ(record.authTransactionID, "a");
    EXPECT_EQ(record.regTransactionID, "r");
    // The record, with every optional field set, writes back exactly the text it was read from.
    EXPECT_EQ(*record.jsonString(), text);
    EXPECT_FALSE(AshieldResponseModel::fromString(std::string(R"({"success":false,"authTransactionID":"a","device":)") +
                                                  kDevice + "}")
                     .authTransactionID);
}

// Each case drops or breaks one required key, and decoding must throw Error. A null pushToken
// counts as missing, and a single non-text event name fails the whole list.
TEST(SystemServiceModels, DecodingFailsWithoutAnAlwaysWrittenKey) {
    const std::string d = kDevice;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> decode;
        std::string text;
    };
    const Case cases[] = {
        {"network without success", decoder<SystemServiceModel>(), R"({"connectivity":"wifi","device":)" + d + "}"},
        {"network without connectivity", decoder<SystemServiceModel>(), R"({"success":true,"device":)" + d + "}"},
        {"network without device", decoder<SystemServiceModel>(), R"({"success":true,"connectivity":"wifi"})"},
        {"scheme without isRegistered", decoder<CustomSchemeRegisteredModel>(), R"({"success":true,"message":""})"},
        {"scheme without success", decoder<CustomSchemeRegisteredModel>(), R"({"isRegistered":true,"message":""})"},
        {"scheme without message", decoder<CustomSchemeRegisteredModel>(), R"({"isRegistered":true,"success":true})"},
        {"push without pushToken", decoder<GetFcmModel>(), R"({"pushType":"firebase","device":)" + d + "}"},
        {"push without pushType", decoder<GetFcmModel>(), R"({"pushToken":"t","device":)" + d + "}"},
        {"push without device", decoder<GetFcmModel>(), R"({"pushToken":"t","pushType":"firebase"})"},
        {"push with null token", decoder<GetFcmModel>(), R"({"pushToken":null,"pushType":"firebase","device":)" + d + "}"},
        {"ashield without success", decoder<AshieldResponseModel>(), R"({"device":)" + d + "}"},
        {"ashield without device", decoder<AshieldResponseModel>(), R"({"success":false})"},
        {"events with a non-text name", decoder<EventSupportModel>(), R"({"supportedEvents":["a",1]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Any other exception type, or no throw at all, fails the case.
        EXPECT_THROW(c.decode(c.text), Error);
    }
}

}  // namespace
}  // namespace tavrin
