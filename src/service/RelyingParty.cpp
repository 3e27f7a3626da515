#include "service/RelyingParty.hpp"

#include "core/Url.hpp"

#include <boost/algorithm/string/case_conv.hpp>

#include <libpsl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <locale>
#include <memory>

namespace tavrin {
namespace {

std::string lower(std::string_view text) {
    return boost::algorithm::to_lower_copy(std::string(text), std::locale::classic());
}

/// A declared id or a host as the comparison takes it: a fully qualified
/// name's trailing dot names the same domain.
std::string withoutTrailingDot(std::string text) {
    if (text.size() > 1 && text.back() == '.') text.pop_back();
    return text;
}

/// The list of public suffixes: the system's file when it is newer than the
/// library's built-in copy. Read once; shared by every thread (read-only).
const psl_ctx_t* publicSuffixes() {
    static const std::unique_ptr<psl_ctx_t, void (*)(psl_ctx_t*)> latest(psl_latest(nullptr), psl_free);
    return latest ? latest.get() : psl_builtin();
}

/// An IP address in any form a URL reader takes for one: IPv6 (bracketed or
/// not), or a name whose last label is a number, which URL readers read as
/// IPv4 ("127.0.0.1", "0x7f.1", "2130706433").
bool isAddress(std::string_view text) {
    std::string bare(text);
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return true;
    if (!bare.empty() && bare.back() == '.') bare.pop_back();
    const auto dot = bare.rfind('.');
    const std::string_view last = dot == std::string::npos ? std::string_view(bare) : std::string_view(bare).substr(dot + 1);
    if (last.empty()) return false;
    if (last.size() > 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    return std::all_of(last.begin(), last.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

/// Whether `id` (lower case) can name a relying party at all: an IP address
/// written as one (IPv4 in four decimal parts, IPv6 bare or in brackets), or
/// a host name of non-empty labels of letters, digits, "-" and "_" (a fully
/// qualified name's final dot included) that a URL reader would not take for
/// an IPv4 address.
bool namesAHost(const std::string& id) {
    in6_addr v6{};
    if (!id.empty() && id.front() == '[')
        return id.size() > 2 && id.back() == ']' && inet_pton(AF_INET6, id.substr(1, id.size() - 2).c_str(), &v6) == 1;
    if (id.find(':') != std::string::npos) return inet_pton(AF_INET6, id.c_str(), &v6) == 1;
    if (isAddress(id)) {
        in_addr v4{};
        return inet_pton(AF_INET, id.c_str(), &v4) == 1;
    }
    std::size_t label = 0;  // characters of the label so far
    for (const unsigned char c : id) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            ++label;
        } else {
            return false;
        }
    }
    return !id.empty();  // a final dot follows a label: a dot with none before it returned above
}

/// The host of an origin, lower case, without brackets or a trailing dot;
/// nothing when `origin` names no host.
std::optional<std::string> originHost(std::string_view origin) {
    auto url = parseUrl(origin);
    if (!url || !url->has_scheme() || !url->has_authority()) return std::nullopt;
    std::string host = url->host_type() == boost::urls::host_type::ipv6 ? std::string(url->host_address())
                                                                           : std::string(url->encoded_host());
    if (host.empty()) return std::nullopt;
    return withoutTrailingDot(lower(host));
}

std::string quoted(std::string_view rpId) { return "\"" + std::string(rpId) + "\""; }

}  // namespace

std::optional<std::string> relyingPartyRefusal(std::string_view rpId, const RelyingPartyScope& scope) {
    const std::string id = lower(rpId);
    // Checked first: a page whose own host names no domain either ("." read
    // from "https://.") would otherwise match it.
    if (!namesAHost(id)) return "The relying party " + quoted(rpId) + " is neither a domain name nor an IP address.";
    if (!scope.declaredIds.empty()) {
        const bool declared = std::any_of(scope.declaredIds.begin(), scope.declaredIds.end(),
                                                         [&](const std::string& d) {
                                                             return withoutTrailingDot(lower(d)) == id;
                                                         });
        if (declared) return std::nullopt;
        return "The relying party " + quoted(rpId) + " is not one this app is associated with.";
    }

    const auto host = originHost(scope.pageOrigin);
    if (!host) return "No passkey for the relying party " + quoted(rpId) + ": the origin of the page that asks is unknown.";
    const std::string bareId =
        id.size() > 2 && id.front() == '[' && id.back() == ']' ? id.substr(1, id.size() - 2) : id;
    if (bareId == *host) return std::nullopt;

    const bool parent = host->size() > id.size() &&
                        host->ends_with(id) && (*host)[host->size() - id.size() - 1] == '.';
    if (parent && !isAddress(id) && !isAddress(*host) && !psl_is_public_suffix(publicSuffixes(), id.c_str()))
        return std::nullopt;
    return "The relying party " + quoted(rpId) + " is neither the page's domain nor a registrable parent of it.";
}

}  // namespace tavrin
