/*
 * Tests JsHandler against the simulated device that the SimDeviceTest fixture provides. The tests
 * cover three behaviours: reporting which required argument keys are absent, taking the first
 * argument only when it is an object, and building the device record. Most tests run a table of
 * cases, each under SCOPED_TRACE so that a failure names its case. The device-info test reads the
 * fixture's device directly: the id kept in its user defaults, and facts that can be changed
 * between calls.
 */
#include "interface/JsHandler.hpp"

#include "support/TestSupport.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using Keys = std::vector<std::string>;

class JsHandlerTest : public test::SimDeviceTest {
protected:
    // A fresh handler for each test; it holds no state that carries from one call to the next.
    JsHandler handler;
};

TEST_F(JsHandlerTest, ValidateRequiredFieldsListsTheKeysWithNoEntryInListOrder) {
    struct Case {
        const char* name;
        const char* args;
        Keys required;
        Keys missing;
    };
    // Only the key's presence counts, so null, "", 0, false, [] and {} all pass. The result
    // follows the required list's order and keeps its repeats: required {"b","c","a"} against
    // {"c":1} gives {"b","a"}.
    const Case cases[] = {
        {"all present", R"({"a":1,"b":"x"})", {"a", "b"}, {}},
        {"null counts as present", R"({"a":null})", {"a"}, {}},
        {"empty and zero values pass", R"({"a":"","b":0,"c":false,"d":[],"e":{}})", {"a", "b", "c", "d", "e"}, {}},
        {"missing key reported", R"({"a":1})", {"a", "b"}, {"b"}},
        {"order of the required list, not of the object", R"({"c":1})", {"b", "c", "a"}, {"b", "a"}},
        {"a key listed twice is reported twice", R"({})", {"k", "k"}, {"k", "k"}},
        {"keys match case-sensitively", R"({"Challenge":"x"})", {"challenge"}, {"challenge"}},
        {"empty required list", R"({"a":1})", {}, {}},
        {"empty arguments", R"({})", {"a", "b"}, {"a", "b"}},
        {"an empty key is a key", R"({"":1})", {""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // as_object() throws if the args text is not an object; every case here is one.
        EXPECT_EQ(handler.validateRequiredFields(boost::json::parse(c.args).as_object(), c.required), c.missing);
    }
}

TEST_F(JsHandlerTest, ProcessArgsGivesTheFirstElementOnlyWhenItIsAnObject) {
    struct Case {
        const char* name;
        const char* list;  // the argument list as JSON
        std::optional<const char*> expected;
    };
    // Only element 0 is looked at, so [1,{"a":1}] gives nothing although an object follows. A
    // string holding object text is not parsed into an object.
    const Case cases[] = {
        {"empty list", "[]", std::nullopt},
        {"text", R"(["{\"a\":1}"])", std::nullopt},
        {"number", "[3]", std::nullopt},
        {"boolean", "[true]", std::nullopt},
        {"list", R"([[{"a":1}]])", std::nullopt},
        {"null", "[null]", std::nullopt},
        {"object", R"([{"a":1,"b":[2]}])", R"({"a":1,"b":[2]})"},
        {"empty object", "[{}]", "{}"},
        {"object then anything", R"([{"a":1},"x",null])", R"({"a":1})"},
        {"non-object then object", R"([1,{"a":1}])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // auto copies the array out of the temporary parse result; the vector on the next line
        // copies its elements again.
        const auto array = boost::json::parse(c.list).as_array();
        const auto result = handler.processArgs(std::vector<boost::json::value>(array.begin(), array.end()));
        if (c.expected) {
            // ASSERT ends the test before *result is read when it is empty.
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, boost::json::parse(*c.expected).as_object());
        } else {
            EXPECT_FALSE(result);
        }
    }
}

TEST_F(JsHandlerTest, GetDeviceInfoBuildsTheRecordOfItsPlatform) {
    const auto record = handler.getDeviceInfo();
    EXPECT_EQ(record.model, "iPhone");
    EXPECT_EQ(record.osVersion, "iOS 17.4");
    EXPECT_EQ(record.platform, "ios");
    EXPECT_EQ(device.userDefaults->string("device_id"), record.id);
    // A fact changed later shows in the next record: nothing is cached.
    device.deviceFacts->set({.model = "iPad", .systemName = "iPadOS", .systemVersion = "18.0"});
    EXPECT_EQ(handler.getDeviceInfo().osVersion, "iPadOS 18.0");
    // The id does not follow the changed facts: it still matches the first record's stored id.
    EXPECT_EQ(handler.getDeviceInfo().id, record.id);
}

}  // namespace
}  // namespace tavrin
