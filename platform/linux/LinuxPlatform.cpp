/*
 * Builds the Linux platform bundle from its options: a dispatch pool, file-backed user defaults,
 * device facts, app bundle, a curl HTTP client, a network path monitor factory and a URL opener,
 * with the main queue left unset.
 */
#include "platform/linux/LinuxPlatform.hpp"

#include "platform/linux/CurlHttpClient.hpp"
#include "platform/linux/FileUserDefaults.hpp"
#include "platform/linux/GioUrlOpener.hpp"
#include "platform/linux/LinuxAppBundle.hpp"
#include "platform/linux/LinuxDeviceFacts.hpp"
#include "platform/linux/LinuxNetworkPathMonitorFactory.hpp"

#include "core/ContentsOfURL.hpp"

#include <tavrin/Dispatch.hpp>
#include <tavrin/platform/HttpClient.hpp>

namespace tavrin::linux_ {

std::shared_ptr<platform::Platform> makePlatform(const LinuxPlatformOptions& options) {
    auto p = std::make_shared<platform::Platform>();
    p->dispatch = std::make_shared<Dispatch>(options.backgroundThreads);
    p->userDefaults = std::make_shared<FileUserDefaults>(FileUserDefaults::defaultFile(options.bundleIdentifier));
    p->deviceFacts = std::make_shared<LinuxDeviceFacts>(options.bundleIdentifier);
    p->appBundle = std::make_shared<LinuxAppBundle>(options.bundleIdentifier, options.shortVersionString);
    // HTTP callbacks run on their own serial queue made from the new dispatch, so dispatch has to
    // be set before this line.
    auto http = std::make_shared<CurlHttpClient>(p->dispatch->makeSerial("com.tavrin.http.callbacks"));
    p->http = http;
    // Records read from http(s) URLs through this client while it lives.
    setRemoteContentsReader([weak = std::weak_ptr<CurlHttpClient>(http)](const std::string& url) -> Bytes {
        // The reader holds only a weak reference, so it never keeps the client alive; once the
        // client is destroyed the lock fails and every remote read throws an unsupported-URL
        // error.
        if (auto client = weak.lock()) return client->contentsOf(url);
        throw Error(platform::urlerror::kDomain, platform::urlerror::kUnsupportedURL, "unsupported URL");
    });
    p->networkPath = std::make_shared<LinuxNetworkPathMonitorFactory>();
    p->urlOpener = std::make_shared<GioUrlOpener>();
    return p;
}

}  // namespace tavrin::linux_
