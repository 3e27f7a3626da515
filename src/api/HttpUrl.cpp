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

}  // namespace tavrin
