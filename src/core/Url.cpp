/*
 * Parses URL text with Boost.URL, reads its query as items or as a map with one entry per name,
 * percent-encodes query components and path segments, and derives a page's web origin. parseUrl()
 * escapes non-ASCII bytes before parsing, and queryParameters() and originOf() build on it.
 */
#include "core/Url.hpp"

#include <tavrin/platform/WebView.hpp>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/scheme.hpp>

#include <cctype>
#include <cstdint>

namespace tavrin {
namespace {

// Unreserved characters plus the listed sub-delimiters; "&", "=", "+", "#", "%" and space are left
// out, so encoding escapes them.
constexpr boost::urls::grammar::lut_chars kQueryComponentChars = boost::urls::unreserved_chars + "!$'()*,;:@/?";

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::optional<boost::urls::url> parseUrl(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // ASCII passes unchanged, so a space or other disallowed ASCII character still fails the
        // parse below.
        if (byte < 0x80) {
            escaped += c;
        } else {
            // Each byte past ASCII becomes an uppercase escape: "é" (C3 A9) turns into "%C3%A9".
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        }
    }
    auto parsed = boost::urls::parse_uri_reference(escaped);
    if (!parsed) return std::nullopt;
    // `escaped` is local, so the result is copied into an owning url rather than kept as a view.
    return boost::urls::url(*parsed);
}

std::optional<boost::urls::url_view> parseAbsoluteUrl(std::string_view text) {
    // Not parse_absolute_uri: its grammar has no fragment, and a page address
    // with one is as much a web page as any other.
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    // The view points into `text`, which the caller must keep alive.
    return *parsed;
}

std::optional<std::vector<QueryItem>> queryItems(const boost::urls::url_view& url) {
    if (!url.has_query()) return std::nullopt;
    std::vector<QueryItem> items;
    if (url.encoded_query().empty()) return items;
    for (const auto& param : url.params(boost::urls::encoding_opts{})) {
        QueryItem item{param.key, std::nullopt};
        if (param.has_value) item.value = param.value;
        items.push_back(std::move(item));
    }
    return items;
}

// A linear search; names are kept unique by set().
const std::string* QueryParameters::find(std::string_view name) const {
    for (const auto& entry : entries_)
        if (entry.first == name) return &entry.second;
    return nullptr;
}

void QueryParameters::set(std::string name, std::string value) {
    for (auto& entry : entries_) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(name), std::move(value));
}

std::optional<QueryParameters> queryParameters(std::string_view url) {
    auto parsed = parseUrl(url);
    if (!parsed) return std::nullopt;
    auto items = queryItems(*parsed);
    if (!items) return std::nullopt;
    QueryParameters map;
    // "?a=1&b&a=2" yields a="2", b="" with a first, since set() overwrites in place.
    for (auto& item : *items) map.set(std::move(item.name), item.value.value_or(""));
    return map;
}

std::string encodeQueryComponent(std::string_view text) { return boost::urls::encode(text, kQueryComponentChars); }

std::string encodePathSegment(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

}  // namespace tavrin

namespace tavrin::platform {

std::string originOf(std::string_view url) {
    auto parsed = parseUrl(url);
    if (!parsed || !parsed->has_scheme() || !parsed->has_authority()) return {};
    const auto scheme = parsed->scheme_id();
    if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) return {};
    std::string host(parsed->encoded_host());
    if (host.empty()) return {};
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string origin = scheme == boost::urls::scheme::https ? "https://" : "http://";
    origin += host;
    if (parsed->has_port() && !parsed->port().empty()) {
        // port_number() is 0 for a port past 65535; a port of 0 cannot be reached either.
        const auto port = parsed->port_number();
        if (port == 0) return {};
        const std::uint16_t defaultPort = scheme == boost::urls::scheme::https ? 443 : 80;
        if (port != defaultPort) origin += ":" + std::to_string(port);
    }
    return origin;
}

}  // namespace tavrin::platform
