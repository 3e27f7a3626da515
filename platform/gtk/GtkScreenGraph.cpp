#include "platform/gtk/GtkScreenGraph.hpp"

namespace tavrin::gtk {

std::vector<std::shared_ptr<GtkScreenWindow>> GtkScreenGraph::allWindows() {
    std::erase_if(windowsByGtk, [](const auto& entry) { return entry.second->window_ == nullptr; });
    std::vector<std::shared_ptr<GtkScreenWindow>> out;
    for (GtkWindow* w : appWindows()) {
        auto& entry = windowsByGtk[w];
        if (!entry) entry = std::make_shared<GtkScreenWindow>(std::static_pointer_cast<GtkScreenGraph>(shared_from_this()), w);
        if (!entry->root()) {
            // A window the host made: a plain screen stands for its content,
            // which stays as it is, so the SDK can present over it.
            auto root = adopt(std::make_shared<GtkScreen>(weak_from_this(), nullptr));
            const char* title = gtk_window_get_title(w);
            root->setTitle(title ? title : "window");
            entry->setRoot(root);
        }
        out.push_back(entry);
    }
    return out;
}

}  // namespace tavrin::gtk
