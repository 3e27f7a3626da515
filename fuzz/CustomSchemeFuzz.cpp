// The hand-off rewrite and the return link. Any text as a hand-off link or a
// return link never stops the process; and for any pair of URLs the page
// puts into a hand-off link, opening the rewritten return links gives the
// same URLs back (the recovery property).
#include "FuzzSupport.hpp"

#include "core/Url.hpp"
#include "service/CustomSchemeService.hpp"
#include "tests/support/PlainQueryReader.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <utility>

namespace {

std::string itemOf(const std::string& url, const std::string& name) {
    for (auto& [n, v] : tavrin::test::readQuery(url))
        if (n == name) return v;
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
