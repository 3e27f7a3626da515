#pragma once

// The record codec: one generic mechanism that encodes, decodes and copies
// every JSON record from the record's own field table. A record is a plain
// struct that derives from Record<Self> and declares:
//
//   struct With { std::optional<T1> a; ... };      // one optional per field
//   static constexpr auto fields() {
//       return std::make_tuple(field("a", &Self::a, &With::a), ...);
//   }
//
// A member of type std::optional<T> is a field "left out when absent": it is
// never written as null, and a missing or null key decodes to nothing. For
// such a field the With member may be std::optional<std::optional<T>>, which
// lets with() clear it ({.a = std::optional<T>{}}), or std::optional<T>, which
// can only replace it. Everything else is required.

#include "core/Base64.hpp"
#include "core/ContentsOfURL.hpp"
#include "core/Json.hpp"
#include "core/TextEncoding.hpp"

#include <boost/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tavrin {

template <class R, class T, class W>
struct Field {
    const char* key;
    T R::*member;
    W R::With::*change;
};

template <class R, class T, class W>
constexpr Field<R, T, W> field(const char* key, T R::*member, W R::With::*change) {
    return {key, member, change};
}

template <class T>
concept RecordType = requires { T::fields(); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

/// How one C++ type travels in JSON. Specialised below for every kind a record
/// may hold; decode() throws the decoder's error with `path` in its detail.
template <class T, class = void>
struct JsonCodec;

template <>
struct JsonCodec<std::string> {
    static boost::json::value encode(const std::string& v) { return boost::json::string(v); }
    static std::string decode(const boost::json::value& v, const std::string& path) {
        if (!v.is_string()) throw decoding::corrupt("Expected to decode String at \"" + path + "\"");
        return std::string(v.get_string());
    }
};

template <>
struct JsonCodec<bool> {
    static boost::json::value encode(bool v) { return v; }
    static bool decode(const boost::json::value& v, const std::string& path) {
        if (!v.is_bool()) throw decoding::corrupt("Expected to decode Bool at \"" + path + "\"");
        return v.get_bool();
    }
};

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static boost::json::value encode(T v) {
        if constexpr (std::is_signed_v<T>) return static_cast<std::int64_t>(v);
        else return static_cast<std::uint64_t>(v);
    }
    static T decode(const boost::json::value& v, const std::string& path) {
        if (v.is_int64()) {
            const auto i = v.get_int64();
            if (std::in_range<T>(i)) return static_cast<T>(i);
        } else if (v.is_uint64()) {
            const auto u = v.get_uint64();
            if (std::in_range<T>(u)) return static_cast<T>(u);
        } else if (v.is_double()) {
            // A whole number written with a fraction ("3.0") still names an integer.
            // The range test comes first: converting a double outside long long is undefined.
            const double d = v.get_double();
            if (d >= -9.2e18 && d <= 9.2e18 && d == std::trunc(d) && std::in_range<T>(static_cast<long long>(d)))
                return static_cast<T>(static_cast<long long>(d));
        }
        throw decoding::corrupt("Expected to decode an integer that fits at \"" + path + "\"");
    }
};

template <>
struct JsonCodec<double> {
    static boost::json::value encode(double v) { return v; }
    static double decode(const boost::json::value& v, const std::string& path) {
        if (v.is_number()) return v.to_number<double>();
        throw decoding::corrupt("Expected to decode Double at \"" + path + "\"");
    }
};

/// Bytes travel as standard base64 text.
template <>
struct JsonCodec<Bytes> {
    static boost::json::value encode(const Bytes& v) { return boost::json::string(base64::encode(v)); }
    static Bytes decode(const boost::json::value& v, const std::string& path) {
        if (!v.is_string()) throw decoding::corrupt("Expected to decode Data at \"" + path + "\"");
        auto bytes = base64::decode(std::string_view(v.get_string()));
        if (!bytes) throw decoding::corrupt("Encountered Data is not valid Base64 at \"" + path + "\"");
        return *bytes;
    }
};

/// Any JSON value, kept as it came.
template <>
struct JsonCodec<boost::json::value> {
    static boost::json::value encode(const boost::json::value& v) { return v; }
    static boost::json::value decode(const boost::json::value& v, const std::string&) { return v; }
};

template <>
struct JsonCodec<boost::json::object> {
    static boost::json::value encode(const boost::json::object& v) { return v; }
    static boost::json::object decode(const boost::json::value& v, const std::string& path) {
        if (!v.is_object()) throw decoding::corrupt("Expected to decode Dictionary at \"" + path + "\"");
        return v.get_object();
    }
};

template <class T>
struct JsonCodec<std::optional<T>> {
    static boost::json::value encode(const std::optional<T>& v) {
        return v ? JsonCodec<T>::encode(*v) : boost::json::value(nullptr);
    }
    static std::optional<T> decode(const boost::json::value& v, const std::string& path) {
        if (v.is_null()) return std::nullopt;
        return JsonCodec<T>::decode(v, path);
    }
};

template <class T>
struct JsonCodec<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
    static boost::json::value encode(const std::vector<T>& v) {
        boost::json::array out;
        out.reserve(v.size());
        for (const auto& item : v) out.push_back(JsonCodec<T>::encode(item));
        return out;
    }
    static std::vector<T> decode(const boost::json::value& v, const std::string& path) {
        if (!v.is_array()) throw decoding::corrupt("Expected to decode Array at \"" + path + "\"");
        std::vector<T> out;
        out.reserve(v.get_array().size());
        std::size_t index = 0;
        for (const auto& item : v.get_array())
            out.push_back(JsonCodec<T>::decode(item, path + "[" + std::to_string(index++) + "]"));
        return out;
    }
};

template <RecordType R>
struct JsonCodec<R> {
    static boost::json::value encode(const R& record) {
        boost::json::object out;
        std::apply([&](const auto&... f) { (encodeField(out, record, f), ...); }, R::fields());
        return out;
    }

    static R decode(const boost::json::value& v, const std::string& path) {
        if (!v.is_object())
            throw decoding::corrupt("Expected to decode Dictionary at \"" + (path.empty() ? "." : path) + "\"");
        const auto& object = v.get_object();
        R record{};
        std::apply([&](const auto&... f) { (decodeField(object, record, f, path), ...); }, R::fields());
        return record;
    }

private:
    template <class T, class W>
    static void encodeField(boost::json::object& out, const R& record, const Field<R, T, W>& f) {
        const T& value = record.*(f.member);
        if constexpr (IsOptional<T>::value) {
            if (!value) return;  // left out, never null
        }
        out[f.key] = JsonCodec<T>::encode(value);
    }

    template <class T, class W>
    static void decodeField(const boost::json::object& object, R& record, const Field<R, T, W>& f,
                            const std::string& path) {
        const std::string at = path.empty() ? std::string(f.key) : path + "." + f.key;
        const auto* found = object.if_contains(f.key);
        if constexpr (IsOptional<T>::value) {
            record.*(f.member) = (found && !found->is_null()) ? JsonCodec<T>::decode(*found, at) : T{};
        } else {
            if (!found) throw decoding::missing("No value associated with key \"" + at + "\"");
            if (found->is_null()) throw decoding::missing("Expected a value but found null instead at \"" + at + "\"");
            record.*(f.member) = JsonCodec<T>::decode(*found, at);
        }
    }
};

/// The record helper family, shared by every record through its field table.
template <class Self>
struct Record {
    bool operator==(const Record&) const = default;

    /// init(data:): decodes JSON bytes; throws the decoder's error.
    static Self fromData(const Bytes& data) { return fromJson(newJSONDecoder().decode(data)); }

    /// init(_:using:): `text` converted to bytes in `encoding` without loss, then
    /// fromData(). A text the encoding cannot hold throws Error("JSONDecoding", 0).
    static Self fromString(std::string_view text, StringEncoding encoding = StringEncoding::utf8) {
        auto bytes = encodeText(text, encoding);
        if (!bytes) throw Error("JSONDecoding", 0);
        return fromData(*bytes);
    }

    /// init(fromURL:): reads the whole URL synchronously on the caller's thread;
    /// a read failure passes on unchanged.
    static Self fromURL(const std::string& url) { return fromData(contentsOfURL(url)); }

    /// Decodes an already parsed JSON value with the record's rules.
    static Self fromJson(const boost::json::value& value) { return JsonCodec<Self>::decode(value, ""); }

    /// A copy in which each given change replaces its field; the record itself
    /// is left as it is. `with()` returns an equal copy.
    template <class S = Self>
    S with(const typename S::With& changes = {}) const {
        S copy = static_cast<const S&>(*this);
        std::apply([&](const auto&... f) { (apply(copy, changes, f), ...); }, S::fields());
        return copy;
    }

    /// The record as a JSON object, keys in field order.
    boost::json::value toJson() const { return JsonCodec<Self>::encode(static_cast<const Self&>(*this)); }

    /// jsonData(): the encoded record.
    Bytes jsonData() const { return newJSONEncoder().encode(toJson()); }

    /// jsonString(encoding:): jsonData() read as text in `encoding`; nothing when
    /// the bytes are not valid in it (never for UTF-8).
    std::optional<std::string> jsonString(StringEncoding encoding = StringEncoding::utf8) const {
        // The encoder's text is always well-formed UTF-8: read as UTF-8 it is
        // itself, with no trip through bytes.
        if (encoding == StringEncoding::utf8) return jsonText(toJson());
        return decodeText(jsonData(), encoding);
    }

private:
    template <class S, class T, class W>
    static void apply(S& copy, const typename S::With& changes, const Field<S, T, W>& f) {
        const W& change = changes.*(f.change);
        if (change) copy.*(f.member) = *change;
    }
};

}  // namespace tavrin
