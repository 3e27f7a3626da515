#include "platform/gtk/GtkScreenResources.hpp"

#include <tavrin/Log.hpp>

#include <map>
#include <mutex>
#include <utility>

// Made by glib-compile-resources from resources/tavrin-gtk.gresource.xml.
extern "C" void tavrin_gtk_register_resource(void);

namespace tavrin::gtk {
namespace {

struct SceneDefinition {
    const char* outlet;
    const char* title;
};

/// The scenes the definition holds, with the outlet each hands its controller.
const std::map<std::string, SceneDefinition>& scenes() {
    static const std::map<std::string, SceneDefinition> table{
        {"WebViewController", {"appWeb", "Verification"}},
        {"QRScannerController", {"yourCameraView", "Scan QR code"}},
    };
    return table;
}

void registerResources() {
    static std::once_flag once;
    std::call_once(once, [] { tavrin_gtk_register_resource(); });
}

/// Stands between a scene's screen and its controller: when the screen's
/// view loads, the scene's widgets fill it and the outlet view goes into its
/// box; then every call goes on to the controller.
void fitSubviews(GtkView& outlet, int width, int height) {
    if (width <= 0 || height <= 0) return;
    const platform::Rect fill{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}};
    for (const auto& sub : outlet.subviews())
        if (sub->frame() != fill) sub->setFrame(fill);
}

/// Stands between a scene's screen and its controller: when the screen's
/// view loads, the scene's widgets fill it; then every call goes on to the
/// controller. Keeps the outlet's subviews at the outlet's size.
class SceneScreenDelegate final : public platform::ScreenDelegate {
public:
    SceneScreenDelegate(std::shared_ptr<platform::SceneController> controller, GtkWidget* content,
                        GtkOverlay* holder, GtkWidget* sizer, std::shared_ptr<GtkView> outlet)
        : controller_(std::move(controller)),
          content_(GTK_WIDGET(g_object_ref(content))),
          holder_(GTK_OVERLAY(g_object_ref(holder))),
          sizer_(GTK_WIDGET(g_object_ref(sizer))),
          outlet_(std::move(outlet)) {
        g_signal_connect(sizer_, "resize", G_CALLBACK(+[](GtkDrawingArea*, int width, int height, gpointer data) {
            fitSubviews(*static_cast<GtkView*>(data), width, height);
        }), outlet_.get());
    }

    ~SceneScreenDelegate() override {
        g_signal_handlers_disconnect_by_data(sizer_, outlet_.get());
        // The outlet view outlives the scene's widgets only as a view of its own.
        if (gtk_widget_get_parent(outlet_->widget()) == GTK_WIDGET(holder_)) gtk_overlay_remove_overlay(holder_, outlet_->widget());
        g_object_unref(sizer_);
        g_object_unref(holder_);
        g_object_unref(content_);
    }
    SceneScreenDelegate(const SceneScreenDelegate&) = delete;
    SceneScreenDelegate& operator=(const SceneScreenDelegate&) = delete;

    void attach(std::weak_ptr<platform::Screen> screen) { screen_ = std::move(screen); }

    void viewDidLoad() override {
        if (auto screen = screen_.lock()) {
            if (auto root = std::dynamic_pointer_cast<GtkView>(screen->view()); root && !gtk_widget_get_parent(content_))
                root->setFillChild(content_);
        }
        controller_->viewDidLoad();
    }
    void viewWillAppear(bool animated) override { controller_->viewWillAppear(animated); }
    void viewDidAppear(bool animated) override {
        // Views placed after the last size change (a later appearance) fit too.
        fitSubviews(*outlet_, gtk_widget_get_width(sizer_), gtk_widget_get_height(sizer_));
        controller_->viewDidAppear(animated);
    }
    void viewWillDisappear(bool animated) override { controller_->viewWillDisappear(animated); }
    void viewDidDisappear(bool animated) override { controller_->viewDidDisappear(animated); }
    void exitControlPressed() override { controller_->exitControlPressed(); }
    void windowWillClose() override { controller_->windowWillClose(); }

private:
    std::shared_ptr<platform::SceneController> controller_;
    GtkWidget* content_;
    GtkOverlay* holder_;
    GtkWidget* sizer_;
    std::shared_ptr<GtkView> outlet_;
    std::weak_ptr<platform::Screen> screen_;
};

}  // namespace

class GtkScreenResources::BuilderStoryboard final : public platform::Storyboard {
public:
    explicit BuilderStoryboard(std::shared_ptr<GtkScreenResources> owner) : owner_(std::move(owner)) {}

    std::shared_ptr<platform::Screen> instantiateScene(const std::string& identifier,
                                                       std::shared_ptr<platform::SceneController> controller) override {
        auto scene = scenes().find(identifier);
        if (scene == scenes().end() || !controller) return nullptr;
        registerResources();
        // Only the scene asked for is built, each time anew.
        GtkBuilder* builder = gtk_builder_new();
        const char* objects[] = {identifier.c_str(), nullptr};
        GError* error = nullptr;
        if (!gtk_builder_add_objects_from_resource(builder, kMainStoryboardPath, objects, &error)) {
            log(std::string("GtkScreenResources: cannot build the scene ") + identifier + ": " +
                (error ? error->message : "unknown error"));
            if (error) g_error_free(error);
            g_object_unref(builder);
            return nullptr;
        }
        auto* content = GTK_WIDGET(gtk_builder_get_object(builder, identifier.c_str()));
        auto* box = gtk_builder_get_object(builder, scene->second.outlet);
        if (!content || !box || !GTK_IS_BOX(box)) {
            log("GtkScreenResources: the scene " + identifier + " has no outlet box " + scene->second.outlet);
            g_object_unref(builder);
            return nullptr;
        }
        auto outlet = std::dynamic_pointer_cast<GtkView>(owner_->screens_->makeView());
        gtk_widget_set_hexpand(outlet->widget(), TRUE);
        gtk_widget_set_vexpand(outlet->widget(), TRUE);
        // The outlet's subviews (the session's web view, the camera picture)
        // follow its size, as views that resize with their container: the
        // screen's controller places them before GTK has laid the window out,
        // and the user may resize the window. An empty drawing area under the
        // outlet, given the same place, reports each new size.
        GtkWidget* holder = gtk_overlay_new();
        gtk_widget_set_hexpand(holder, TRUE);
        gtk_widget_set_vexpand(holder, TRUE);
        GtkWidget* sizer = gtk_drawing_area_new();
        gtk_widget_set_can_target(sizer, FALSE);
        gtk_widget_set_hexpand(sizer, TRUE);
        gtk_widget_set_vexpand(sizer, TRUE);
        gtk_overlay_set_child(GTK_OVERLAY(holder), sizer);
        gtk_overlay_add_overlay(GTK_OVERLAY(holder), outlet->widget());
        gtk_box_append(GTK_BOX(box), holder);

        auto delegate = std::make_shared<SceneScreenDelegate>(controller, content, GTK_OVERLAY(holder), sizer, outlet);
        // The delegate holds what the scene needs; the builder's own references go.
        g_object_unref(builder);
        platform::SceneConnections connections;
        connections.outlets[scene->second.outlet] = outlet;
        connections.screen = owner_->screens_->makeScreen(delegate);
        delegate->attach(connections.screen);
        connections.screen->setTitle(scene->second.title);
        connections.screen->setShowsExitControl(true);
        controller->awakeFromScene(connections);
        return connections.screen;
    }

private:
    std::shared_ptr<GtkScreenResources> owner_;
};

GtkScreenResources::GtkScreenResources(std::shared_ptr<GtkScreens> screens) : screens_(std::move(screens)) {}

std::shared_ptr<platform::Storyboard> GtkScreenResources::storyboard(const std::string& name) {
    if (name != "MainStoryboard") return nullptr;
    return std::make_shared<BuilderStoryboard>(shared_from_this());
}

}  // namespace tavrin::gtk
