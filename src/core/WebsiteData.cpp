#include <tavrin/platform/WebView.hpp>

#include <array>
#include <utility>

namespace tavrin::platform {

std::string describe(const WebsiteDataRecord& record) {
    static constexpr std::array<std::pair<WebsiteDataType, const char*>, 10> names{{
        {WebsiteDataType::cookies, "Cookies"},
        {WebsiteDataType::memoryCache, "MemoryCache"},
        {WebsiteDataType::diskCache, "DiskCache"},
        {WebsiteDataType::offlineWebApplicationCache, "OfflineWebApplicationCache"},
        {WebsiteDataType::sessionStorage, "SessionStorage"},
        {WebsiteDataType::localStorage, "LocalStorage"},
        {WebsiteDataType::indexedDBDatabases, "IndexedDBDatabases"},
        {WebsiteDataType::serviceWorkerRegistrations, "ServiceWorkerRegistrations"},
        {WebsiteDataType::fetchCache, "FetchCache"},
        {WebsiteDataType::hstsCache, "HSTSCache"},
    }};
    std::string text = "<WebsiteDataRecord: displayName = " + record.displayName + "; dataTypes = {";
    bool first = true;
    for (const auto& [type, name] : names) {
        if (!record.dataTypes.contains(type)) continue;
        text += first ? " " : ", ";
        text += name;
        first = false;
    }
    text += first ? "}>" : " }>";
    return text;
}

}  // namespace tavrin::platform
