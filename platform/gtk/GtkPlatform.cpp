#include "platform/gtk/GtkPlatform.hpp"

#include "platform/gtk/GLibMainQueue.hpp"
#include "platform/gtk/GtkPasteboard.hpp"
#include "platform/gtk/GtkScreens.hpp"
#include "platform/gtk/WebKitWebViews.hpp"
#include "platform/linux/FileUserDefaults.hpp"

namespace tavrin::gtk {

std::shared_ptr<platform::Platform> makePlatform(const GtkPlatformOptions& options) {
    auto p = linux_::makePlatform(options.linuxServices);
    auto mainQueue = std::make_shared<GLibMainQueue>();
    p->mainQueue = mainQueue;
    p->screens = std::make_shared<GtkScreens>(mainQueue, options.application);
    p->pasteboard = std::make_shared<GtkPasteboard>();
    // Website data of this host only, in its own data folder.
    p->webViews = std::make_shared<WebKitWebViews>(
        linux_::appDataDirectory(options.linuxServices.bundleIdentifier) / "WebKit", mainQueue);
    return p;
}

}  // namespace tavrin::gtk
