/*
 * Decides whether a web view navigation proceeds. For a URL, preprocessUri on the custom-scheme
 * service runs on a worker queue. Back on the main queue, a hand-off model is refused for an
 * untrusted page, or opened in the outside app when the opener accepts it. Otherwise the
 * target-frame rule sends new-window web links, and permitted hand-offs, outside the session and
 * cancels the in-view load. The decision handler is wrapped so it fires at most once and always
 * from the main queue. Two small predicates classify load errors and PDF download links.
 */
#include "service/NavigationPolicy.hpp"

#include "core/PlatformRequirements.hpp"
#include "core/Url.hpp"

#include <tavrin/Dispatch.hpp>
#include <tavrin/Log.hpp>
#include <tavrin/platform/HttpClient.hpp>
#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/UrlOpener.hpp>

#include <boost/algorithm/string/case_conv.hpp>

#include <filesystem>

namespace tavrin {
namespace {

/// The scheme of `url` in lower case; empty for text that is no URL.
std::string schemeOf(const std::string& url) {
    auto parsed = parseUrl(url);
    return parsed ? boost::algorithm::to_lower_copy(std::string(parsed->scheme())) : std::string();
}

/// "; <hint>" to end a console line with, or nothing.
std::string withHint(const std::string& hint) { return hint.empty() ? std::string() : "; " + hint; }

/// The steps after the rewrite: the target-frame rule. Main queue.
void decideByTargetFrame(const platform::NavigationAction& action,
                         const std::shared_ptr<const platform::Platform>& platform, HandOffs handOffs,
                         const std::string& refusalHint, const platform::PolicyDecisionHandler& decide) {
    // A request with no target frame asks for a new window; loads into an existing frame skip to
    // allow.
    if (!action.targetFrame && action.requestUrl) {
        // What opens outside the session is the system browser for a web link,
        // or the outside identity app for a link of its scheme. Any other
        // scheme would start whatever program claims it, with the page's
        // arguments: a local file, a terminal, a store.
        const auto scheme = schemeOf(*action.requestUrl);
        const bool web = scheme == "http" || scheme == "https";
        const bool handOff = CustomSchemeService::isHandOffScheme(scheme);
        // Whichever branch runs, the web view's own navigation is cancelled below.
        if (web || (handOff && handOffs == HandOffs::allowed)) {
            if (platform->urlOpener) platform->urlOpener->open(*action.requestUrl, nullptr);
        } else if (handOff) {
            log("New-window hand-off cancelled: the page that asked for it is not one this session trusts" +
                withHint(refusalHint));
        } else {
            log("New-window navigation cancelled: " + (scheme.empty() ? std::string("a link that is no URL") :
                                                       "a " + scheme + ": link") +
                " is not opened outside the session");
        }
        return decide(platform::NavigationActionPolicy::cancel);
    }
    decide(platform::NavigationActionPolicy::allow);
}

}  // namespace

void decideNavigationPolicy(platform::NavigationAction action,
                            std::shared_ptr<const CustomSchemeService> customSchemeService,
                            std::shared_ptr<const platform::Platform> platform, platform::PolicyDecisionHandler decide,
                            std::function<void(const CustomSchemeModel&)> handedOff, HandOffs handOffs,
                            std::string refusalHint) {
    // Throws when there is no platform or no main queue.
    platform = requirePlatform(std::move(platform), "the navigation policy", {PlatformService::mainQueue});
    auto main = platform->mainQueue;
    // Every decision is given later on the main queue, exactly once.
    auto once = std::make_shared<platform::PolicyDecisionHandler>(std::move(decide));
    auto give = [once](platform::NavigationActionPolicy policy) {
        if (!*once) return;
        // The handler is emptied before it is called, so any later or re-entrant give finds
        // nothing and returns.
        auto callback = std::move(*once);
        *once = nullptr;
        callback(policy);
    };
    if (!action.requestUrl) {
        // A request without a URL is still answered asynchronously, never before this function
        // returns.
        main->async([give] { give(platform::NavigationActionPolicy::allow); });
        return;
    }
    // Falls back to the main queue itself when there is no dispatch service.
    auto worker = platform->dispatch ? platform->dispatch->global() : std::shared_ptr<platform::Queue>(main);
    worker->async([action = std::move(action), customSchemeService = std::move(customSchemeService), platform,
                   main, give, handedOff = std::move(handedOff), handOffs,
                   refusalHint = std::move(refusalHint)]() mutable {
        // preprocessUri runs off the main queue; only its result is carried back.
        auto model = customSchemeService->preprocessUri(action.requestUrl);
        main->async([action = std::move(action), model = std::move(model), platform, give,
                     handedOff = std::move(handedOff), handOffs, refusalHint = std::move(refusalHint)] {
            // A refusal is checked before anything is opened, so an untrusted page never reaches
            // the outside app.
            if (model && handOffs == HandOffs::refused) {
                log("Hand-off cancelled: the page that asked for it is not one this session trusts" +
                    withHint(refusalHint));
                return give(platform::NavigationActionPolicy::cancel);
            }
            if (model) {
                logDebug("custom url is called  " + *action.requestUrl);
                auto opener = platform->urlOpener;
                // When the app cannot be opened, the request falls through to the target-frame
                // rule.
                if (opener && opener->canOpenURL(model->appToAppUri)) {
                    opener->open(model->appToAppUri, [give, handedOff, model = *model](bool opened) {
                        if (opened && handedOff) handedOff(model);
                        // If the hand-off opened, the web view load is cancelled and handedOff is
                        // told; if not, the page's own navigation goes ahead.
                        give(opened ? platform::NavigationActionPolicy::cancel
                                    : platform::NavigationActionPolicy::allow);
                    });
                    return;
                }
            }
            decideByTargetFrame(action, platform, handOffs, refusalHint, give);
        });
    });
}

// Only errors in the URL-loading error domain close the session.
bool closesSessionOnProvisionalFailure(const Error& error) { return error.domain() == platform::urlerror::kDomain; }

bool isDownloadURL(std::string_view url) {
    auto parsed = parseUrl(url);
    if (!parsed) return false;
    const std::filesystem::path path(std::string(parsed->path()));
    // Compares the path's extension without case and without the query, so "/a/Report.PDF?x=1"
    // counts. A path ending in "/" has no extension and does not count.
    return boost::algorithm::to_lower_copy(path.extension().string()) == ".pdf";
}

}  // namespace tavrin
