// Links the GTK family without opening a display: the program loads the
// shared libraries with every library they need, and the family's entry
// point and GTK's own are reachable from the host. The installed GTK library
// finds the bridge's web-process extension beside itself, in the installed
// SDK (not in a build tree).

#include <tavrin/gtk/GLibMainQueue.hpp>
#include <tavrin/gtk/GtkPlatform.hpp>
#include <tavrin/gtk/WebKitWebViews.hpp>

#include <gtk/gtk.h>

#include <filesystem>
#include <iostream>
#include <string>

int main() {
    auto makePlatform = &tavrin::gtk::makePlatform;
    if (makePlatform == nullptr) return 1;
    // A main queue on the default GLib context needs no display.
    tavrin::gtk::GLibMainQueue queue;
    std::cout << "GTK family linked against GTK " << gtk_get_major_version() << "." << gtk_get_minor_version()
              << ", main queue \"" << queue.label() << "\"\n";

    namespace fs = std::filesystem;
    const auto folder = tavrin::gtk::bridgeExtensionsFolder();
    std::cout << "bridge extension folder: " << folder << "\n";
    std::error_code ec;
    if (folder.empty() || !fs::is_regular_file(folder / "tavrin-bridge.so", ec)) {
        std::cerr << "the installed GTK library does not find the bridge's extension\n";
        return 1;
    }
    const auto prefix = fs::canonical(INSTALLED_PREFIX, ec).string();
    const auto found = fs::canonical(folder, ec).string();
    if (found.rfind(prefix + "/", 0) != 0) {
        std::cerr << "the extension found is not the installed SDK's (" << prefix << ")\n";
        return 1;
    }
    return 0;
}
