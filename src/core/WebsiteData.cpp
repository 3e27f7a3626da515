/*
 * Renders website data types and records as readable text for descriptions.
 */
#include <tavrin/platform/WebView.hpp>

#include <array>
#include <utility>

namespace tavrin::platform {

std::string describe(WebsiteDataTypes types) {
    // The names appear in this table's order, whatever order the types were added in.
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
    std::string text;
    for (const auto& [type, name] : names) {
        // An empty set yields the empty text.
        if (!types.contains(type)) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

std::string describe(const WebsiteDataRecord& record) {
    auto kinds = describe(record.dataTypes);
    // Cookies and local storage give "dataTypes = { Cookies, LocalStorage }"; no types give
    // "dataTypes = {}" with no blanks inside.
    return "<WebsiteDataRecord: displayName = " + record.displayName + "; dataTypes = {" +
           (kinds.empty() ? "" : " " + kinds + " ") + "}>";
}

}  // namespace tavrin::platform
