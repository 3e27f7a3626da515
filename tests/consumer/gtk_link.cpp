// Links the GTK family without opening a display: the program loads the
// shared libraries with every library they need, and the family's entry
// point and GTK's own are reachable from the host.

#include <tavrin/gtk/GLibMainQueue.hpp>
#include <tavrin/gtk/GtkPlatform.hpp>

#include <gtk/gtk.h>

#include <iostream>

int main() {
    auto makePlatform = &tavrin::gtk::makePlatform;
    if (makePlatform == nullptr) return 1;
    // A main queue on the default GLib context needs no display.
    tavrin::gtk::GLibMainQueue queue;
    std::cout << "GTK family linked against GTK " << gtk_get_major_version() << "." << gtk_get_minor_version()
              << ", main queue \"" << queue.label() << "\"\n";
    return 0;
}
