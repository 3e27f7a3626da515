#include "api/HttpUrl.hpp"

#include <boost/url/parse.hpp>

namespace tavrin {

bool isHttpUrl(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) return false;
    const auto scheme = parsed->scheme_id();
    if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) return false;
    return parsed->has_authority() && !parsed->encoded_host().empty();
}

bool isHttpsUrl(std::string_view text) {
    return isHttpUrl(text) && boost::urls::parse_absolute_uri(text)->scheme_id() == boost::urls::scheme::https;
}

}  // namespace tavrin
