/*
 * Lists and removes the network session's website data by site, through the engine's website-data
 * manager. One table converts between the platform's data-type set and the engine's bit flags in
 * both directions. Both operations begin with an asynchronous fetch of the engine's records. A
 * listing turns those records into ones that carry only the asked-for types. A removal keeps the
 * records whose names match and hands those same objects back to the engine. Completions are
 * posted to the main queue, and each removal in flight holds its own reference to the manager.
 */
#include "platform/gtk/WebKitDataStore.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tavrin::gtk {

namespace {

// One row per data type the two sides share; a platform type without a row is never passed to the
// engine and never reported back.
constexpr std::array<std::pair<platform::WebsiteDataType, WebKitWebsiteDataTypes>, 10> kDataTypes{{
    {platform::WebsiteDataType::cookies, WEBKIT_WEBSITE_DATA_COOKIES},
    {platform::WebsiteDataType::memoryCache, WEBKIT_WEBSITE_DATA_MEMORY_CACHE},
    {platform::WebsiteDataType::diskCache, WEBKIT_WEBSITE_DATA_DISK_CACHE},
    {platform::WebsiteDataType::offlineWebApplicationCache, WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE},
    {platform::WebsiteDataType::sessionStorage, WEBKIT_WEBSITE_DATA_SESSION_STORAGE},
    {platform::WebsiteDataType::localStorage, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE},
    {platform::WebsiteDataType::indexedDBDatabases, WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES},
    {platform::WebsiteDataType::serviceWorkerRegistrations, WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS},
    {platform::WebsiteDataType::fetchCache, WEBKIT_WEBSITE_DATA_DOM_CACHE},
    {platform::WebsiteDataType::hstsCache, WEBKIT_WEBSITE_DATA_HSTS_CACHE},
}};

// Ors together the engine flag of each platform type present in `types`; for example, cookies plus
// localStorage gives WEBKIT_WEBSITE_DATA_COOKIES | WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, and an empty
// set gives 0.
WebKitWebsiteDataTypes toWebKit(platform::WebsiteDataTypes types) {
    // Accumulated as unsigned because or-ing enum flags yields an integer; it is cast back once at
    // the end.
    unsigned out = 0;
    for (const auto& [ours, theirs] : kDataTypes)
        if (types.contains(ours)) out |= theirs;
    return static_cast<WebKitWebsiteDataTypes>(out);
}

// The reverse of toWebKit: engine bits that have no row in the table are dropped.
platform::WebsiteDataTypes fromWebKit(unsigned types) {
    platform::WebsiteDataTypes out;
    for (const auto& [ours, theirs] : kDataTypes)
        if (types & theirs) out = out | ours;
    return out;
}

}  // namespace

// Takes a reference of its own on the session's data manager, which the destructor releases.
WebKitDataStore::WebKitDataStore(WebKitNetworkSession* session, std::shared_ptr<platform::Queue> mainQueue)
    : manager_(WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(webkit_network_session_get_website_data_manager(session)))),
      mainQueue_(std::move(mainQueue)) {}

WebKitDataStore::~WebKitDataStore() { g_object_unref(manager_); }

namespace {

/// Fetches the engine's records of `types` and hands the list to `then` (which
/// frees it).
void fetchWebsiteData(WebKitWebsiteDataManager* manager, WebKitWebsiteDataTypes types,
                      std::function<void(GList*)> then) {
    // The callback is heap-allocated and passed as user data; the trampoline takes it back into a
    // unique_ptr so it is deleted once the result arrives. Errors are discarded, so a failed fetch
    // hands `then` a null list.
    webkit_website_data_manager_fetch(
        manager, types, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(GList*)>> then(static_cast<std::function<void(GList*)>*>(data));
            GList* list = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
            (*then)(list);
        },
        new std::function<void(GList*)>(std::move(then)));
}

// Unrefs every record and then frees the list nodes; a null list is accepted.
void freeWebsiteData(GList* list) { g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref)); }

}  // namespace

void WebKitDataStore::fetchDataRecords(platform::WebsiteDataTypes types,
                                       std::function<void(std::vector<platform::WebsiteDataRecord>)> completion) {
    const auto asked = toWebKit(types);
    fetchWebsiteData(manager_, asked, [queue = mainQueue_, asked, completion = std::move(completion)](GList* list) {
        std::vector<platform::WebsiteDataRecord> records;
        for (GList* l = list; l; l = l->next) {
            auto* data = static_cast<WebKitWebsiteData*>(l->data);
            // Masking with `asked` makes each record report only the requested types, even when
            // the engine knows more about that site.
            records.push_back({webkit_website_data_get_name(data), fromWebKit(webkit_website_data_get_types(data) & asked)});
        }
        freeWebsiteData(list);
        // The completion runs on the main queue rather than inside the engine's callback; a null
        // completion posts nothing, and a failed fetch yields an empty vector.
        if (completion) queue->async([completion, records = std::move(records)] { completion(records); });
    });
}

void WebKitDataStore::removeData(platform::WebsiteDataTypes types, const std::vector<platform::WebsiteDataRecord>& records,
                                 std::function<void()> completion) {
    const auto asked = toWebKit(types);
    // Records are matched to the engine's records by display name alone.
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.displayName);
    auto finish = [queue = mainQueue_, completion = std::move(completion)] {
        if (completion) queue->async(completion);
    };
    // The engine removes by its own record objects: the current ones of the named sites.
    fetchWebsiteData(manager_, asked, [manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(manager_)), asked, names,
                                       finish](GList* list) mutable {
        // `chosen` borrows records owned by `list`, so it is freed with g_list_free only, and
        // `list` must stay alive until the engine finishes removing.
        GList* chosen = nullptr;
        for (GList* l = list; l; l = l->next) {
            auto* data = static_cast<WebKitWebsiteData*>(l->data);
            if (std::find(names.begin(), names.end(), webkit_website_data_get_name(data)) != names.end())
                chosen = g_list_prepend(chosen, data);
        }
        // When no site matches, everything is released now and the completion still runs.
        if (!chosen) {
            freeWebsiteData(list);
            g_object_unref(manager);
            finish();
            return;
        }
        // The engine gets the extra manager reference and the same types; the removal's result is
        // ignored whether it succeeds or fails.
        webkit_website_data_manager_remove(
            manager, asked, chosen, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
                webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
                (*done)();
            },
            new std::function<void()>([list, chosen, manager, finish] {
                // Frees the borrowed nodes first, then the records themselves, then the manager
                // reference taken for this removal.
                g_list_free(chosen);
                freeWebsiteData(list);
                g_object_unref(manager);
                finish();
            }));
    });
}

}  // namespace tavrin::gtk
