#include "platform/linux/GioUrlOpener.hpp"

#include <tavrin/Log.hpp>

#include <gio/gio.h>

#include <optional>
#include <string>

namespace tavrin::linux_ {
namespace {

// The URL's scheme in lower case, or nothing for a text that is no absolute URL.
std::optional<std::string> schemeOf(const std::string& url) {
    if (url.find('\0') != std::string::npos) return std::nullopt;
    // Interned by GLib, not ours to free.
    const char* scheme = g_uri_peek_scheme(url.c_str());
    if (!scheme) return std::nullopt;
    return std::string(scheme);
}

}  // namespace

bool GioUrlOpener::canOpenURL(const std::string& url) {
    const auto scheme = schemeOf(url);
    if (!scheme) return false;
    GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme->c_str());
    if (!app) return false;
    g_object_unref(app);
    return true;
}

void GioUrlOpener::open(const std::string& url, std::function<void(bool opened)> completion) {
    bool opened = false;
    if (canOpenURL(url)) {
        GError* error = nullptr;
        opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
        if (error) {
            log(std::string("open URL failed: ") + error->message);
            g_error_free(error);
        }
    }
    if (completion) completion(opened);
}

}  // namespace tavrin::linux_
