#include "service/NavigationPolicy.hpp"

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
void decideByTargetFrame(const NavigationRequest& request, const std::shared_ptr<const platform::Platform>& platform,
                         const std::function<void(NavigationActionPolicy)>& decide) {
    if (!request.hasTargetFrame && request.url) {
        // A page must not reach local files through the OS's handlers.
        if (isFileUrl(*request.url)) {
            log("New-window navigation to a file URL cancelled: " + *request.url);
        } else if (platform->urlOpener) {
            platform->urlOpener->open(*request.url, nullptr);
        }
        return decide(NavigationActionPolicy::cancel);
    }
    decide(NavigationActionPolicy::allow);
}

}  // namespace

void decideNavigationPolicy(NavigationRequest request, std::shared_ptr<const CustomSchemeService> customSchemeService,
                            std::shared_ptr<const platform::Platform> platform,
                            std::function<void(NavigationActionPolicy)> decide) {
    auto main = platform->mainQueue;
    // Every decision is given later on the main queue, exactly once.
    auto once = std::make_shared<std::function<void(NavigationActionPolicy)>>(std::move(decide));
    auto give = [once](NavigationActionPolicy policy) {
        if (!*once) return;
        auto callback = std::move(*once);
        *once = nullptr;
        callback(policy);
    };
    if (!request.url) {
        main->async([give] { give(NavigationActionPolicy::allow); });
        return;
    }
    auto worker = platform->dispatch ? platform->dispatch->global() : std::shared_ptr<platform::Queue>(main);
    worker->async([request = std::move(request), customSchemeService = std::move(customSchemeService), platform,
                   main, give]() mutable {
        auto model = customSchemeService->preprocessUri(request.url);
        main->async([request = std::move(request), model = std::move(model), platform, give] {
            if (model) {
                log("custom url is called  " + *request.url);
                auto opener = platform->urlOpener;
                if (opener && opener->canOpenURL(model->appToAppUri)) {
                    opener->open(model->appToAppUri, [give](bool opened) {
                        give(opened ? NavigationActionPolicy::cancel : NavigationActionPolicy::allow);
                    });
                    return;
                }
            }
            decideByTargetFrame(request, platform, give);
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
