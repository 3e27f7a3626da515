#include "service/NavigationPolicy.hpp"

#include "core/PlatformRequirements.hpp"
#include "core/Url.hpp"

#include <tavrin/Dispatch.hpp>
#include <tavrin/Log.hpp>
#include <tavrin/platform/HttpClient.hpp>
#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/UrlOpener.hpp>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/url/scheme.hpp>

#include <filesystem>

namespace tavrin {
namespace {

bool isFileUrl(const std::string& url) {
    auto parsed = parseUrl(url);
    return parsed && parsed->scheme_id() == boost::urls::scheme::file;
}

/// The steps after the rewrite: the target-frame rule. Main queue.
void decideByTargetFrame(const platform::NavigationAction& action,
                         const std::shared_ptr<const platform::Platform>& platform,
                         const platform::PolicyDecisionHandler& decide) {
    if (!action.targetFrame && action.requestUrl) {
        // A page must not reach local files through the OS's handlers.
        if (isFileUrl(*action.requestUrl)) {
            log("New-window navigation to a file URL cancelled: " + *action.requestUrl);
        } else if (platform->urlOpener) {
            platform->urlOpener->open(*action.requestUrl, nullptr);
        }
        return decide(platform::NavigationActionPolicy::cancel);
    }
    decide(platform::NavigationActionPolicy::allow);
}

}  // namespace

void decideNavigationPolicy(platform::NavigationAction action,
                            std::shared_ptr<const CustomSchemeService> customSchemeService,
                            std::shared_ptr<const platform::Platform> platform, platform::PolicyDecisionHandler decide,
                            std::function<void(const CustomSchemeModel&)> handedOff) {
    platform = requirePlatform(std::move(platform), "the navigation policy", {PlatformService::mainQueue});
    auto main = platform->mainQueue;
    // Every decision is given later on the main queue, exactly once.
    auto once = std::make_shared<platform::PolicyDecisionHandler>(std::move(decide));
    auto give = [once](platform::NavigationActionPolicy policy) {
        if (!*once) return;
        auto callback = std::move(*once);
        *once = nullptr;
        callback(policy);
    };
    if (!action.requestUrl) {
        main->async([give] { give(platform::NavigationActionPolicy::allow); });
        return;
    }
    auto worker = platform->dispatch ? platform->dispatch->global() : std::shared_ptr<platform::Queue>(main);
    worker->async([action = std::move(action), customSchemeService = std::move(customSchemeService), platform,
                   main, give, handedOff = std::move(handedOff)]() mutable {
        auto model = customSchemeService->preprocessUri(action.requestUrl);
        main->async([action = std::move(action), model = std::move(model), platform, give,
                     handedOff = std::move(handedOff)] {
            if (model) {
                logDebug("custom url is called  " + *action.requestUrl);
                auto opener = platform->urlOpener;
                if (opener && opener->canOpenURL(model->appToAppUri)) {
                    opener->open(model->appToAppUri, [give, handedOff, model = *model](bool opened) {
                        if (opened && handedOff) handedOff(model);
                        give(opened ? platform::NavigationActionPolicy::cancel
                                    : platform::NavigationActionPolicy::allow);
                    });
                    return;
                }
            }
            decideByTargetFrame(action, platform, give);
        });
    });
}

bool closesSessionOnProvisionalFailure(const Error& error) { return error.domain() == platform::urlerror::kDomain; }

bool isDownloadURL(std::string_view url) {
    auto parsed = parseUrl(url);
    if (!parsed) return false;
    const std::filesystem::path path(std::string(parsed->path()));
    return boost::algorithm::to_lower_copy(path.extension().string()) == ".pdf";
}

}  // namespace tavrin
