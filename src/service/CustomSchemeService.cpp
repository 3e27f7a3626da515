/*
 * Rewrites a hand-off link that a web page navigates to, so that the outside app returns into the
 * host app, and later unwraps the web URL from a return link. preprocessUri filters the link by
 * URL prefix and scheme, then reads its successurl and failureurl. It wraps each one under
 * returnBase plus encodeReturnUrl, rebuilds the query and picks the outgoing scheme from a marker
 * in the text. postProcessUri reads the carried "url" item back. The platform kept by the
 * constructor only supplies the bundle identifier.
 */
#include "service/CustomSchemeService.hpp"

#include "core/PlatformRequirements.hpp"
#include "core/Url.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/AppBundle.hpp>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>

#include <glib.h>

#include <exception>
#include <locale>

namespace tavrin {
namespace {

// This is matched by a plain substring search against the link's encoded text, so the
// percent-escape is part of what must match.
constexpr const char* kStagingMarker = "relyingParty%3Dsandbox_stage";

// The characters a URL host may hold unescaped; used for the console only.
constexpr boost::urls::grammar::lut_chars kHostChars =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!$&'()*+,-.:;=[]_~";

// True for the Unicode letter, mark and number categories; every other character, punctuation and
// spaces included, gets escaped by encodeReturnUrl.
bool isLetterMarkOrNumber(gunichar c) {
    switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

// Writes one byte as '%' and two upper-case hex digits, high nibble first: 0x2F gives "%2F".
void appendEscaped(std::string& out, unsigned char byte) {
    constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 0x0F];
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

CustomSchemeService::CustomSchemeService(std::shared_ptr<const platform::Platform> platform)
    : platform_(requirePlatform(std::move(platform), "CustomSchemeService", {})) {}

std::string CustomSchemeService::encodeReturnUrl(std::string_view url) {
    std::string out;
    out.reserve(url.size() * 3);
    const char* p = url.data();
    const char* const end = url.data() + url.size();
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        // -1 marks an invalid sequence and -2 a sequence cut off by the end. Only the first byte
        // is escaped, so the scan resumes on the byte after it.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            // A byte that starts no well-formed UTF-8 sequence is not a letter.
            appendEscaped(out, static_cast<unsigned char>(*p++));
            continue;
        }
        const char* next = g_utf8_next_char(p);
        if (isLetterMarkOrNumber(c)) {
            out.append(p, next);
        } else {
            for (const char* q = p; q < next; ++q) appendEscaped(out, static_cast<unsigned char>(*q));
        }
        p = next;
    }
    return out;
}

std::optional<std::string> CustomSchemeService::returnBase(const std::string& bundleIdentifier) {
    boost::urls::url base;
    try {
        // set_scheme throws on text that is no valid scheme, which turns into nothing here.
        // "org.example.MyHost" gives "org.example.myhost:/uaepass".
        base.set_scheme(boost::algorithm::to_lower_copy(bundleIdentifier, std::locale::classic()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    base.set_path("/uaepass");
    return std::string(base.buffer());
}

bool CustomSchemeService::isReturnLinkOf(std::string_view link, std::string_view bundleIdentifier) {
    // Without a ':', find gives npos and substr takes the whole link.
    return !bundleIdentifier.empty() &&
           boost::algorithm::iequals(link.substr(0, link.find(':')), bundleIdentifier, std::locale::classic());
}

std::optional<CustomSchemeModel> CustomSchemeService::preprocessUri(const std::optional<std::string>& url) const {
    log("Pre process url called");
    if (!url) return std::nullopt;
    auto link = parseUrl(*url);
    if (!link) return std::nullopt;
    const std::string text(link->buffer());

    bool candidate = false;
    // This is a case-sensitive prefix test on the parsed text; the scheme itself is checked again
    // just below.
    for (const auto& scheme : allowedSchemesInWebview) candidate = candidate || startsWith(text, scheme);
    if (!candidate) return std::nullopt;

    const std::string scheme(link->scheme());
    const std::string bundleIdentifier = getPackageInfo();
    if (!isHandOffScheme(scheme)) return std::nullopt;

    auto query = queryParameters(text);
    const std::string* success = query ? query->find("successurl") : nullptr;
    const std::string* failure = query ? query->find("failureurl") : nullptr;
    if (!success || !failure) return std::nullopt;
    // Copied before the set calls below replace these entries, so the model keeps the page's
    // original URLs.
    const std::string successLink = *success;
    const std::string failureLink = *failure;

    auto base = returnBase(bundleIdentifier);
    if (!base) {
        log("No hand-off: the bundle identifier \"" + bundleIdentifier + "\" cannot be a URL scheme");
        return std::nullopt;
    }
    // Only the console sees this escaped copy; the return links are built from the raw value.
    logDebug("Success link -> " + boost::urls::encode(successLink, kHostChars));

    query->set("successurl", *base + "/success?url=" + encodeReturnUrl(successLink));
    query->set("failureurl", *base + "/failure?url=" + encodeReturnUrl(failureLink));

    std::string encodedQuery;
    for (const auto& [name, value] : *query) {
        if (!encodedQuery.empty()) encodedQuery += '&';
        encodedQuery += encodeQueryComponent(name);
        encodedQuery += '=';
        encodedQuery += encodeQueryComponent(value);
    }
    // The staging app is chosen by the marker alone, wherever it sits in the
    // link, not by the scheme the page used.
    link->set_scheme(text.find(kStagingMarker) != std::string::npos ? "uaepassstg" : "uaepass");
    link->set_encoded_query(encodedQuery);

    // .scheme keeps the scheme the page used, not the one just set on the link.
    return CustomSchemeModel{
        .initialUri = *url,
        .successLink = successLink,
        .failureLink = failureLink,
        .appToAppUri = std::string(link->buffer()),
        .scheme = scheme,
    };
}

std::optional<std::string> CustomSchemeService::postProcessUri(const std::string& url) const {
    auto link = parseUrl(url);
    if (!link) return std::nullopt;
    // The first item named "url" decides. Without a value the loop stops and the link itself is
    // returned; a value that does not parse as a URL gives nothing. When no such item exists, the
    // link is also returned unchanged.
    if (auto items = queryItems(*link)) {
        for (const auto& item : *items) {
            if (item.name != "url") continue;
            if (!item.value) break;
            if (!parseUrl(*item.value)) return std::nullopt;
            return *item.value;
        }
    }
    return url;
}

std::string CustomSchemeService::getPackageInfo() const {
    return platform_->appBundle ? platform_->appBundle->bundleIdentifier() : std::string();
}

}  // namespace tavrin
