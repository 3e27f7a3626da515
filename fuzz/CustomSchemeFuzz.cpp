// The hand-off rewrite and the return link. Any text as a hand-off link or a
// return link never stops the process; and for any pair of URLs the page
// puts into a hand-off link, opening the rewritten return links gives the
// same URLs back (the recovery property).
#include "FuzzSupport.hpp"

#include "core/Url.hpp"
#include "service/CustomSchemeService.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <utility>
#include <vector>

namespace {

/// The outside app as a plain reader: split at "&", each item at its first
/// "=", decode percent-escapes once. Written by hand so the rewrite is not
/// checked against the library that wrote it.
std::string itemOf(const std::string& url, const std::string& name) {
    auto q = url.find('?');
    if (q == std::string::npos) tavrin::fuzz::fail("no query in " + url);
    std::string query = url.substr(q + 1);
    if (auto hash = query.find('#'); hash != std::string::npos) query.resize(hash);
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    auto decode = [&](std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
                out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    };
    std::size_t start = 0;
    while (start <= query.size()) {
        auto amp = query.find('&', start);
        std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        auto eq = item.find('=');
        if (decode(item.substr(0, eq)) == name) return eq == std::string::npos ? "" : decode(item.substr(eq + 1));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    tavrin::fuzz::fail("no item " + name + " in " + url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrin;
    static CustomSchemeService service(fuzz::device().platform);

    const std::string raw(fuzz::text(data, size));
    (void)service.preprocessUri(raw);
    (void)service.postProcessUri(raw);

    FuzzedDataProvider input(data, size);
    const bool staging = input.ConsumeBool();
    const std::string success = input.ConsumeRandomLengthString(512);
    const std::string failure = input.ConsumeRemainingBytesAsString();
    // The property is about web URLs: what the page puts there to continue.
    auto web = [](const std::string& url) {
        auto parsed = parseUrl(url);
        return parsed && (parsed->scheme() == "https" || parsed->scheme() == "http") && parsed->has_authority();
    };
    if (!web(success) || !web(failure)) return 0;

    const std::string link = std::string(staging ? "uaepassstg" : "uaepass") +
                             "://uaepass.ae/authorize?state=s%26t&successurl=" + encodeQueryComponent(success) +
                             "&failureurl=" + encodeQueryComponent(failure);
    auto model = service.preprocessUri(link);
    if (!model) fuzz::fail("no hand-off for " + link);
    if (model->successLink != success || model->failureLink != failure)
        fuzz::fail("the hand-off read other URLs from " + link);
    for (const auto& [name, url] : {std::pair{"successurl", success}, std::pair{"failureurl", failure}}) {
        const std::string back = itemOf(model->appToAppUri, name);
        if (service.postProcessUri(back) != url) fuzz::fail("the return link " + back + " does not give back " + url);
    }
    if (itemOf(model->appToAppUri, "state") != "s&t") fuzz::fail("another item changed in " + model->appToAppUri);
    return 0;
}
