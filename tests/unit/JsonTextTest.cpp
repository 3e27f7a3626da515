/*
 * Tests the JSON text helpers. jsonText writes compact JSON in member order, escapes every '/' as
 * \/ and all control characters, and throws a decoding error for non-finite numbers.
 * lenientJsonText and prettyJsonText write those numbers as null instead. parseJson answers
 * nothing unless the text is exactly one JSON value with optional surrounding whitespace. Most
 * written forms are read back through parseJson to show that the text round-trips. The encoder and
 * decoder makers and textValue get smaller checks at the end.
 */
#include "core/Json.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin {
namespace {

namespace json = boost::json;

TEST(JsonText, StringEscapes) {
    struct Case {
        const char* name;
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"slash", "https://a.example/p", R"("https:\/\/a.example\/p")"},
        {"quote and backslash", "say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other control characters", std::string("\x01\x1F\0", 3), R"("\u0001\u001f\u0000")"},
        {"DEL passes", "\x7F", "\"\x7F\""},
        {"non-ASCII passes as UTF-8", "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8", "\"Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8\""},
        {"empty", "", R"("")"},
        // Text that is not UTF-8 still gives valid JSON, with replacement characters.
        {"broken UTF-8", "a\xC3" "b\xFF", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""},
        {"overlong slash is no slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = jsonText(json::string(c.text));
        EXPECT_EQ(written, c.written);
        // What we write, a JSON parser reads back.
        auto parsed = parseJson(written);
        ASSERT_TRUE(parsed);
        // The two invalid-UTF-8 cases are written with other bytes than they were given, so they
        // are only checked to parse, not to read back equal.
        if (c.name != std::string("broken UTF-8") && c.name != std::string("overlong slash is no slash")) {
            EXPECT_EQ(parsed->as_string(), c.text);
        }
    }
}

TEST(JsonText, CompactAndInTheOrderGiven) {
    json::object o;
    o["z"] = 1;
    o["a"] = json::array{true, false, nullptr};
    o["m/n"] = json::object{{"k", "v"}};
    o["e"] = json::object{};
    o["l"] = json::array{};
    // Members come out in insertion order ("z" before "a"), with no spaces, empty containers as {}
    // and [], and '/' escaped in keys as well as in values.
    EXPECT_EQ(jsonText(o), R"({"z":1,"a":[true,false,null],"m\/n":{"k":"v"},"e":{},"l":[]})");
}

TEST(JsonText, Numbers) {
    struct Case {
        json::value value;
        const char* written;
    };
    // Integers keep their full 64-bit range in both signs. Whole doubles lose any ".0", so 2.0 is
    // written as "2". The literal 9007199254740993.0 already rounds to the nearest double, which
    // is what gets written.
    const Case cases[] = {
        {json::value(0), "0"},
        {json::value(-42), "-42"},
        {json::value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {json::value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {json::value(2.0), "2"},
        {json::value(-3.0), "-3"},
        {json::value(0.5), "0.5"},
        {json::value(0.1), "0.1"},
        {json::value(1e300), "1e+300"},
        {json::value(9007199254740993.0), "9007199254740992"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonText(c.value), c.written);
        auto back = parseJson(c.written);
        ASSERT_TRUE(back) << c.written;
        // The round trip is compared as doubles, so integer cases are checked only to double
        // precision.
        EXPECT_EQ(back->to_number<double>(), c.value.to_number<double>()) << c.written;
    }
    // NaN and infinity have no JSON form. ADD_FAILURE is reached only if jsonText returns instead
    // of throwing.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        try {
            jsonText(json::value(bad));
            ADD_FAILURE() << "wrote a non-finite number";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), decoding::kDomain);
            EXPECT_EQ(e.code(), decoding::kInvalidValue);
        }
    }
}

TEST(JsonText, LenientAndPrettyFormsWriteNumbersJsonCannotHoldAsNull) {
    const double inf = std::numeric_limits<double>::infinity();
    const json::value value = {{"a", inf}, {"b", json::array{-inf, std::nan(""), 1.5}}, {"c", "x/\xff"}};
    // Infinity, its negative and NaN each become null, while 1.5 is kept.
    EXPECT_EQ(lenientJsonText(value), "{\"a\":null,\"b\":[null,null,1.5],\"c\":\"x\\/\xEF\xBF\xBD\"}");
    // The pretty form indents by two spaces and puts " : " between key and value.
    EXPECT_EQ(prettyJsonText(value),
              "{\n  \"a\" : null,\n  \"b\" : [\n    null,\n    null,\n    1.5\n  ],\n  \"c\" : \"x\\/\xEF\xBF\xBD\"\n}");
    // For finite values the lenient form matches the strict one.
    EXPECT_EQ(lenientJsonText(json::value(2.0)), jsonText(json::value(2.0)));
}

TEST(JsonText, ParseJsonAnswersNothingForNonJson) {
    for (const char* text : {"", "{", "{\"a\":1,}", "[1 2]", "{'a':1}", "nul", "{\"a\":1} x", "\"\xC3\""})
        EXPECT_FALSE(parseJson(text)) << text;
    EXPECT_EQ(parseJson(R"( {"a":[1,"\/"]} )")->at("a").at(1), "/");
}

TEST(JsonText, EncoderAndDecoderMakers) {
    EXPECT_EQ(newJSONEncoder().dateEncodingStrategy, DateEncodingStrategy::iso8601);
    EXPECT_EQ(newJSONDecoder().dateDecodingStrategy, DateEncodingStrategy::iso8601);
    EXPECT_EQ(toString(newJSONEncoder().encode(json::object{{"u", "a/b"}})), R"({"u":"a\/b"})");
    try {
        // A decode failure surfaces with the domain and code checked below, not with the decoding
        // domain that jsonText uses.
        newJSONDecoder().decode(toBytes("not json"));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "NSCocoaErrorDomain");
        EXPECT_EQ(e.code(), 4864);
    }
}

TEST(TextValue, OnlyATextCountsAsPresent) {
    const auto args = json::parse(R"({"text":"a/b","empty":"","number":1,"null":null,"list":["x"]})").as_object();
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"text", "a/b"}, {"empty", ""}, {"number", std::nullopt},
        {"null", std::nullopt}, {"list", std::nullopt}, {"absent", std::nullopt},
    };
    // Only JSON strings count, including ""; a number, null, a list or an absent key gives
    // nothing. The overload taking an optional object agrees, and gives nothing when the object
    // itself is absent.
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(textValue(args, key), expected) << key;
        EXPECT_EQ(textValue(std::optional<json::object>(args), key), expected) << key;
    }
    EXPECT_EQ(textValue(std::optional<json::object>(), "text"), std::nullopt);
}

}  // namespace
}  // namespace tavrin
