// The two records of the "loadSekuraSessionUrl" answer.

#include "api/LoadSekuraURLModel.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Fixed field values, so the expected JSON below can spell out the nested device record literally.
DeviceModel device() {
    DeviceModel d;
    d.model = "x86_64";
    d.isPhysicalDevice = true;
    d.osVersion = "Linux 6.1";
    d.id = "ID";
    d.platform = "ios";
    return d;
}

TEST(LoadSekuraURLModelTest, EncodeWritesKeysInOrderAndLeavesAbsentOnesOut) {
    LoadSekuraUrl full;
    full.statusCode = 404;
    full.data = "not found";
    LoadSekuraUrl noData;
    noData.statusCode = 200;

    LoadSekuraURLModel failure;
    failure.success = false;
    failure.device = device();

    LoadSekuraURLModel success;
    success.success = true;
    // An empty message is still present and is written as "", unlike fields left unset, which are
    // left out.
    success.message = "";
    success.result = full;

    struct Case {
        const char* name;
        std::string json;
        std::string expected;
    };
    const Case cases[] = {
        {"full result", *full.jsonString(), R"({"status_code":404,"data":"not found"})"},
        {"no data", *noData.jsonString(), R"({"status_code":200})"},
        {"empty result", *LoadSekuraUrl{}.jsonString(), "{}"},
        {"failure answer", *failure.jsonString(),
         R"({"success":false,"device":{"model":"x86_64","isPhysicalDevice":true,"osVersion":"Linux 6.1","id":"ID","platform":"ios"}})"},
        {"success answer", *success.jsonString(),
         R"({"success":true,"message":"","result":{"status_code":404,"data":"not found"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.json, c.expected) << c.name;
}

TEST(LoadSekuraURLModelTest, DecodeAcceptsAnyKeyAbsentAndRoundTrips) {
    // An empty object must decode to default records, with every optional field absent.
    EXPECT_EQ(LoadSekuraUrl::fromString("{}"), LoadSekuraUrl{});
    EXPECT_EQ(LoadSekuraURLModel::fromString("{}"), LoadSekuraURLModel{});
    const auto decoded =
        LoadSekuraURLModel::fromString(R"({"success":true,"message":"","result":{"status_code":201}})");
    ASSERT_TRUE(decoded.result);
    EXPECT_EQ(decoded.result->statusCode, 201);
    EXPECT_FALSE(decoded.result->data);
    EXPECT_EQ(LoadSekuraURLModel::fromString(*decoded.jsonString()), decoded);
    // A status code given as a JSON string has the wrong type, so decoding must throw Error rather
    // than convert it.
    EXPECT_THROW(LoadSekuraUrl::fromString(R"({"status_code":"404"})"), Error);
}

TEST(LoadSekuraURLModelTest, WithReplacesOrClearsOnlyTheGivenFields) {
    LoadSekuraUrl original;
    original.statusCode = 200;
    original.data = "body";
    // In with(), an unset field keeps the current value. A set field replaces it, so statusCode
    // becomes 500 and data stays "body".
    const auto changed = original.with({.statusCode = std::optional<std::int64_t>(500)});
    EXPECT_EQ(changed.statusCode, 500);
    EXPECT_EQ(changed.data, "body");
    EXPECT_EQ(original.statusCode, 200);
    // Passing an engaged but empty optional clears the field, which is different from leaving the
    // field out of the argument.
    const auto cleared = original.with({.data = std::optional<std::string>{}});
    EXPECT_FALSE(cleared.data);
    EXPECT_EQ(cleared.statusCode, 200);
}

}  // namespace
}  // namespace tavrin
