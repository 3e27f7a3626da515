#pragma once

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

/// Reads `text` as a URL reference the way the phone's URL reader does:
/// characters past ASCII are accepted (written as percent-escapes of their
/// UTF-8 bytes), anything else that RFC 3986 does not allow makes it no URL.
/// The empty text is no URL.
std::optional<boost::urls::url> parseUrl(std::string_view text);

/// Reads `text` as an absolute URL in RFC 3986's grammar: a scheme, then
/// whatever a URI may carry, a fragment included ("https://host/app#/step").
/// The one reader for every check on an address the SDK loads, fetches or
/// hands on; the view points into `text`.
std::optional<boost::urls::url_view> parseAbsoluteUrl(std::string_view text);

/// One query item, percent-decoded once ("+" stays "+"). `value` is absent
/// for an item written without "=".
struct QueryItem {
    std::string name;
    std::optional<std::string> value;
};

/// The URL's query items in order; nothing when the URL has no query. An
/// empty query ("http://host?") has no items.
std::optional<std::vector<QueryItem>> queryItems(const boost::urls::url_view& url);

/// A query as a map from name to decoded value. Each name occurs once: a
/// repeated name keeps its last value, at the place of its first occurrence.
/// An item without a value maps to the empty text.
class QueryParameters {
public:
    using Entry = std::pair<std::string, std::string>;

    const std::string* find(std::string_view name) const;
    /// Replaces the value of `name`, or appends it.
    void set(std::string name, std::string value);

    std::size_t size() const { return entries_.size(); }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

/// The URL's query as a map; nothing for a text that is no URL or a URL
/// without a query.
std::optional<QueryParameters> queryParameters(std::string_view url);

/// A query item's name or value written so that a reader that splits the
/// query at "&", each item at its first "=", and decodes percent-escapes once
/// gets the text back exactly: "&", "=", "+", "#", "%", blanks, controls and
/// everything past ASCII are escaped.
std::string encodeQueryComponent(std::string_view text);

/// One path segment written so that it stays one segment: everything but
/// letters, digits and "-._~" is percent-escaped ("/", "?", "#", "%" too).
/// "." and ".." keep their meaning for a URL reader; callers refuse them.
std::string encodePathSegment(std::string_view text);

}  // namespace tavrin
