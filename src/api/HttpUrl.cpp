/*
 * Both public checks share one helper, which parses the text once and yields its scheme only for
 * an absolute http or https URL whose authority has a non-empty host.
 */
#include "api/HttpUrl.hpp"

#include "core/Url.hpp"

namespace tavrin {
namespace {

std::optional<boost::urls::scheme> httpScheme(std::string_view text) {
    auto parsed = parseAbsoluteUrl(text);
    if (!parsed) return std::nullopt;
    const auto scheme = parsed->scheme_id();
    if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) return std::nullopt;
    if (!parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
    return scheme;
}

}  // namespace

bool isHttpUrl(std::string_view text) { return httpScheme(text).has_value(); }

bool isHttpsUrl(std::string_view text) { return httpScheme(text) == boost::urls::scheme::https; }

}  // namespace tavrin
