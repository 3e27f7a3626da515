/*
 * Declares the website-data store built on a network session's data manager, whose asynchronous
 * fetches and removals report back on the given main queue.
 */
#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/WebView.hpp>

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <vector>

namespace tavrin::gtk {

/// The website data of the network session, by site.
class TAVRIN_API WebKitDataStore final : public platform::WebsiteDataStore {
public:
    WebKitDataStore(WebKitNetworkSession* session, std::shared_ptr<platform::Queue> mainQueue);
    ~WebKitDataStore() override;
    void fetchDataRecords(platform::WebsiteDataTypes types,
                          std::function<void(std::vector<platform::WebsiteDataRecord>)> completion) override;
    void removeData(platform::WebsiteDataTypes types, const std::vector<platform::WebsiteDataRecord>& records,
                    std::function<void()> completion) override;

private:
    // An owned reference, taken in the constructor and released in the destructor.
    WebKitWebsiteDataManager* manager_;
    // The queue onto which completions are posted.
    std::shared_ptr<platform::Queue> mainQueue_;
};

}  // namespace tavrin::gtk
