/*
 * Exercises the Record codec, which turns a list of fields into JSON and back. It uses a local
 * SampleModel covering text, optional, integer, list, nested-record and byte fields, along with
 * DeviceModel, PayloadDataModel and an integer-width Counters record. Each record lists its fields
 * once in fields(), pairing a JSON key with a member pointer and the matching member of its With
 * struct. Encoding follows that tuple's order, and with() copies the value, replacing only the
 * With members that are set. The tests check round trips, absent and null optionals, error domains
 * and codes, text encodings, reading from URLs and integer range checks.
 */
#include "core/Record.hpp"
#include "model/DeviceModel.hpp"
#include "model/PayloadDataModel.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tavrin {
namespace {

// A record with the kinds the codec must carry, including optional fields of
// both copy shapes: `note` can be cleared by with(), `count` only replaced.
struct SampleModel : Record<SampleModel> {
    std::string name;
    std::optional<std::string> note;
    std::optional<std::int64_t> count;
    std::vector<std::string> tags;
    std::optional<DeviceModel> device;
    Bytes blob;

    struct With {
        std::optional<std::string> name;
        // The outer optional says whether to touch note and the inner one is the new value, so an
        // engaged but empty inner value clears the field.
        std::optional<std::optional<std::string>> note;
        std::optional<std::int64_t> count;
        std::optional<std::vector<std::string>> tags;
        std::optional<std::optional<DeviceModel>> device;
        std::optional<Bytes> blob;
    };
    // The tuple order is the key order of the encoded JSON, and each entry ties a key to the
    // stored member and to the With member that with() reads.
    static constexpr auto fields() {
        return std::make_tuple(field("name", &SampleModel::name, &With::name),
                               field("note", &SampleModel::note, &With::note),
                               field("count", &SampleModel::count, &With::count),
                               field("tags", &SampleModel::tags, &With::tags),
                               field("device", &SampleModel::device, &With::device),
                               field("blob", &SampleModel::blob, &With::blob));
    }
    // Defaulted equality lets round-trip checks compare every field at once, including the nested
    // device and the blob bytes.
    bool operator==(const SampleModel&) const = default;
};

// Every field is set, so this record encodes and decodes without a missing value and serves as the
// baseline other tests change through with().
DeviceModel phone() {
    DeviceModel d;
    d.model = "iPhone";
    d.isPhysicalDevice = true;
    d.osVersion = "iOS 17.4";
    d.id = "6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    d.platform = "ios";
    return d;
}

TEST(RecordCodec, EncodesInFieldOrderAndEscapesSlash) {
    // with() returns a changed copy; the slash put into the model is what the expected text shows
    // escaped as a backslash-slash pair.
    auto d = phone().with({.model = "iPad/Pro"});
    EXPECT_EQ(*d.jsonString(),
              R"({"model":"iPad\/Pro","isPhysicalDevice":true,"osVersion":"iOS 17.4",)"
              R"("id":"6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","platform":"ios"})");
    // Decoding undoes that escape, so the escaped text still yields the original value.
    EXPECT_EQ(DeviceModel::fromString(*d.jsonString()).model, "iPad/Pro");
}

TEST(RecordCodec, RoundTripsEveryKind) {
    SampleModel s;
    // Non-ASCII letters, quotes and a newline all need escaping, so the round trip shows each
    // escape decodes back exactly.
    s.name = "ünï \"q\"\n";
    s.note = "n";
    s.count = -7;
    s.tags = {"a", "b/c"};
    s.device = phone();
    // Bytes at both ends of the range, 0 and 255, show that the blob encoding loses nothing.
    s.blob = {0, 1, 254, 255};
    // Both entry points, raw data and text, must rebuild an equal record.
    EXPECT_EQ(SampleModel::fromData(s.jsonData()), s);
    EXPECT_EQ(SampleModel::fromString(*s.jsonString()), s);
}

TEST(RecordCodec, AbsentOptionalsAreLeftOutAndNullDecodesAbsent) {
    // An explicit null for note and a missing count both decode as empty, and the unknown extra
    // object is ignored rather than rejected.
    auto s = SampleModel::fromString(R"({"name":"x","note":null,"tags":[],"blob":"","extra":{"k":1}})");
    EXPECT_FALSE(s.note);
    EXPECT_FALSE(s.count);
    // Empty optionals are left out entirely instead of being written as null, while the empty tags
    // list and empty blob are still written.
    EXPECT_EQ(*s.jsonString(), R"({"name":"x","tags":[],"blob":""})");
}

TEST(RecordCodec, DecodingFailures) {
    struct Case {
        const char* json;
        std::int64_t code;
    };
    // A missing key and a null in a required field both count as a missing value; a wrong JSON
    // type, a non-object top level or cut-off text count as corrupt.
    const Case cases[] = {
        {R"({"model":"m","isPhysicalDevice":true,"osVersion":"o","id":"i"})", decoding::kValueMissing},
        {R"({"model":"m","isPhysicalDevice":true,"osVersion":"o","id":null,"platform":"ios"})", decoding::kValueMissing},
        {R"({"model":"m","isPhysicalDevice":"true","osVersion":"o","id":"i","platform":"ios"})", decoding::kCorrupt},
        {R"({"model":1,"isPhysicalDevice":true,"osVersion":"o","id":"i","platform":"ios"})", decoding::kCorrupt},
        {R"(["model"])", decoding::kCorrupt},
        {R"({"model":)", decoding::kCorrupt},
    };
    for (const auto& c : cases) {
        try {
            // Reaching the next line means an invalid document decoded, which is reported as a
            // failure.
            DeviceModel::fromString(c.json);
            ADD_FAILURE() << "decoded: " << c.json;
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), decoding::kDomain) << c.json;
            EXPECT_EQ(e.code(), c.code) << c.json;
        }
    }
}

TEST(RecordCodec, UnknownKeysAreDropped) {
    auto d = DeviceModel::fromString(
        R"({"model":"m","isPhysicalDevice":false,"osVersion":"o","id":"i","platform":"ios","color":"red"})");
    // The dropped key is not kept for re-encoding, so it never comes back out.
    EXPECT_EQ(jsonText(d.toJson()).find("color"), std::string::npos);
}

TEST(RecordCodec, TextEncodings) {
    const std::string json = R"({"model":"Café","isPhysicalDevice":false,"osVersion":"o","id":"i","platform":"ios"})";
    try {
        // Asking for ASCII input when the text holds an accented letter fails in the conversion
        // itself, under the JSONDecoding domain with code 0.
        DeviceModel::fromString(json, StringEncoding::ascii);
        ADD_FAILURE() << "ASCII conversion of a non-ASCII text succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(e, Error("JSONDecoding", 0));
    }
    EXPECT_EQ(DeviceModel::fromString(json).model, "Café");
    // Latin-1 bytes of "é" are no UTF-8: the decoder, not the conversion, refuses them.
    EXPECT_THROW(DeviceModel::fromString(json, StringEncoding::isoLatin1), Error);

    auto d = DeviceModel::fromString(json);
    // ASCII output cannot hold the accented letter, so jsonString yields an empty optional instead
    // of throwing.
    EXPECT_FALSE(d.jsonString(StringEncoding::ascii));
    // Latin-1 output succeeds, but the result does not contain the UTF-8 bytes of the accented
    // word.
    EXPECT_EQ(d.jsonString(StringEncoding::isoLatin1)->find("Café"), std::string::npos);
}

TEST(RecordCodec, WithReplacesClearsOrKeeps) {
    SampleModel s;
    s.name = "a";
    s.note = "keep";
    s.count = 3;
    // An empty With changes nothing and gives an equal copy.
    EXPECT_EQ(s.with(), s);
    EXPECT_EQ(s.with({.name = "b"}).name, "b");
    EXPECT_EQ(s.name, "a");  // the original is a value, left alone
    // An engaged outer optional holding an empty inner one clears note.
    EXPECT_FALSE(s.with({.note = std::optional<std::string>{}}).note);
    // count has a plain optional in With, so it can only be given a new number, never cleared.
    EXPECT_EQ(s.with({.count = 9}).count, 9);
}

TEST(RecordCodec, FromURLReadsFilesAndPassesErrorsOn) {
    test::TempDir dir;
    // The blank in the file name makes the URL's percent-encoding matter.
    const auto path = dir.path() / "record url.json";
    {
        std::ofstream out(path);
        out << *phone().jsonString();
    }
    std::string encoded = "file://" + path.string();
    // With the blank written as %20, fromURL decodes the URL back to the real path.
    encoded.replace(encoded.find(' '), 1, "%20");
    EXPECT_EQ(DeviceModel::fromURL(encoded), phone());
    // A raw blank makes no URL: a clear error, not a read of some other path.
    try {
        DeviceModel::fromURL("file://" + path.string());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), -1002);
    }
    // A folder is no file to decode from.
    try {
        // The folder exists, so this error differs from the missing-file error checked further
        // down.
        DeviceModel::fromURL("file://" + dir.path().string());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "NSCocoaErrorDomain");
        EXPECT_EQ(e.code(), 256);
    }
    // With the file removed, the same well-formed URL fails with its own code.
    std::filesystem::remove(path);
    try {
        DeviceModel::fromURL(encoded);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), 260);
    }
    // A scheme other than file is refused as well.
    EXPECT_THROW(DeviceModel::fromURL("ftp://example.invalid/x"), Error);
}

TEST(RecordCodec, TypedPayloadRecords) {
    // This is the typed form: isEncrypted is 0 and data is a nested object that decodes into its
    // own record.
    auto p = PayloadDataModel::fromString(
        R"({"version":2,"id":"kx_auth","isEncrypted":0,"data":{"action":"https://v.example/flow",)"
        R"("socket":{"url":"wss://rt.example","requestId":"r-1"},"type":"push"}})");
    // The JSON key requestId maps to the member requestID, and encoding writes it back under the
    // JSON name.
    EXPECT_EQ(p.data.socket.requestID, "r-1");
    EXPECT_NE(p.jsonString()->find(R"("requestId":"r-1")"), std::string::npos);
    // The encrypted form carries "data" as text, which the typed form does not take.
    EXPECT_THROW(PayloadDataModel::fromString(R"({"version":2,"id":"kx_auth","isEncrypted":1,"data":"QUJD"})"), Error);
}

// Three widths, signed 64-bit, signed 32-bit and unsigned 8-bit, show that decoding checks each
// value against its own field's range.
struct Counters : Record<Counters> {
    std::int64_t wide = 0;
    std::int32_t narrow = 0;
    std::uint8_t small = 0;

    struct With {
        std::optional<std::int64_t> wide;
        std::optional<std::int32_t> narrow;
        std::optional<std::uint8_t> small;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("wide", &Counters::wide, &With::wide),
                               field("narrow", &Counters::narrow, &With::narrow),
                               field("small", &Counters::small, &With::small));
    }
    bool operator==(const Counters&) const = default;
};

TEST(RecordCodec, IntegersDecodeOnlyWhenTheyFitTheirField) {
    struct Case {
        const char* json;
        std::optional<Counters> expected;  // nothing: decoding fails with 4864
    };
    const auto counters = [](std::int64_t w, std::int32_t n, std::uint8_t s) {
        Counters c;
        c.wide = w;
        c.narrow = n;
        c.small = s;
        return c;
    };
    // The exact limits of each width decode, and whole-valued decimals such as 3.0 and 1e2 are
    // accepted; one past a limit, a fraction, a huge exponent, text or a boolean all fail as
    // corrupt.
    const Case cases[] = {
        {R"({"wide":-9223372036854775808,"narrow":-2147483648,"small":255})",
         counters(INT64_MIN, INT32_MIN, 255)},
        {R"({"wide":9223372036854775807,"narrow":2147483647,"small":0})", counters(INT64_MAX, INT32_MAX, 0)},
        {R"({"wide":3.0,"narrow":-4.0,"small":1e2})", counters(3, -4, 100)},
        {R"({"wide":9223372036854775808,"narrow":0,"small":0})", std::nullopt},
        {R"({"wide":0,"narrow":2147483648,"small":0})", std::nullopt},
        {R"({"wide":0,"narrow":0,"small":256})", std::nullopt},
        {R"({"wide":0,"narrow":0,"small":-1})", std::nullopt},
        {R"({"wide":1.5,"narrow":0,"small":0})", std::nullopt},
        {R"({"wide":1e300,"narrow":0,"small":0})", std::nullopt},
        {R"({"wide":-1e300,"narrow":0,"small":0})", std::nullopt},
        {R"({"wide":"1","narrow":0,"small":0})", std::nullopt},
        {R"({"wide":true,"narrow":0,"small":0})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.expected) {
            const auto decoded = Counters::fromString(c.json);
            EXPECT_EQ(decoded, *c.expected);
            // Re-encoding and decoding again shows that accepted values survive as integers.
            EXPECT_EQ(Counters::fromString(*decoded.jsonString()), decoded);
        } else {
            try {
                Counters::fromString(c.json);
                ADD_FAILURE() << "decoded";
            } catch (const Error& e) {
                EXPECT_EQ(e.code(), decoding::kCorrupt);
            }
        }
    }
}

// The nested socket lacks requestId, so the whole outer payload fails to decode.
TEST(RecordCodec, NestedFailuresAndUtf8Output) {
    // A nested record is held to the same rules as the outer one.
    EXPECT_THROW(PayloadDataModel::fromString(
                     R"({"version":1,"id":"kx_auth","isEncrypted":0,"data":{"action":"a","socket":{"url":"u"},"type":"t"}})"),
                 Error);
    // A text field holding bytes that are not UTF-8 still encodes to valid
    // UTF-8 JSON, so the bridge always has an answer to send.
    auto d = phone().with({.model = std::string("Caf\xE9")});
    const auto text = d.jsonString();
    ASSERT_TRUE(text);
    // The stray byte comes back replaced rather than as the original byte, because the encoder
    // wrote valid UTF-8 in its place.
    EXPECT_EQ(DeviceModel::fromString(*text).model, "Caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tavrin
