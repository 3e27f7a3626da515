#include "platform/gtk/GtkScreen.hpp"

#include "platform/gtk/GtkScreenGraph.hpp"
#include "platform/gtk/GtkWidgetSupport.hpp"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace tavrin::gtk {

using platform::ModalPresentationStyle;

namespace {

/// A window of its own stands alone on the desktop: upright, as the flows
/// the SDK shows are laid out for a phone, with room around a phone's
/// viewport (the session scene asks for 360 x 560 at least).
constexpr int kOwnWindowWidth = 480;
constexpr int kOwnWindowHeight = 760;

bool isSheet(ModalPresentationStyle style) {
    return style == ModalPresentationStyle::pageSheet || style == ModalPresentationStyle::formSheet ||
           style == ModalPresentationStyle::automatic;
}

}  // namespace

GtkScreen::~GtkScreen() { closeWindow(); }

void GtkScreen::dismiss(bool animated, platform::ScreenCompletion completion) {
    auto context = std::static_pointer_cast<GtkScreen>(presentationContext());
    auto graph = std::static_pointer_cast<GtkScreenGraph>(this->graph());
    if (graph && context->ownsWindow_) return graph->closeOwnWindow(*context, animated, std::move(completion));
    GraphScreen::dismiss(animated, std::move(completion));
}

void GtkScreen::setTitle(std::string title) {
    GraphScreen::setTitle(std::move(title));
    if (window_) gtk_window_set_title(window_, this->title().c_str());
}

std::shared_ptr<platform::View> GtkScreen::makeView() {
    auto view = std::make_shared<GtkView>();
    // The screen's size until a window or a superview gives it another.
    view->setFrame({{0, 0}, GtkScreenGraph::screenBounds().size});
    buildView(*view);
    return view;
}

GtkWindow* GtkScreen::toplevel() const {
    auto context = std::static_pointer_cast<GtkScreen>(presentationContext());
    if (context->window_) return context->window_;
    if (auto window = context->rootWindow()) return std::static_pointer_cast<GtkScreenWindow>(window)->window();
    return nullptr;
}

void GtkScreen::sizeForPresentation(GtkScreen& presenter) {
    // The view has its window's size before the screen first hears of it.
    int width = 0, height = 0;
    presentationSize(presenter.toplevel(), &width, &height);
    ensureView();
    if (width > 0 && height > 0)
        ensureView()->setFrame({{0, 0}, {static_cast<double>(width), static_cast<double>(height)}});
}

void GtkScreen::setShowsExitControl(bool shows) {
    GraphScreen::setShowsExitControl(shows);
    std::static_pointer_cast<GtkScreen>(presentationContext())->refreshChrome();
}

GtkButton* GtkScreen::exitControl() const {
    auto context = std::static_pointer_cast<GtkScreen>(presentationContext());
    if (!context->exitButton_ || !gtk_widget_get_visible(context->exitButton_)) return nullptr;
    return context->exitTarget_.lock().get() == this ? GTK_BUTTON(context->exitButton_) : nullptr;
}

void GtkScreen::refreshChrome() {
    if (!window_) return;
    gtk_window_set_title(window_, title().c_str());
    if (!exitButton_) return;
    std::shared_ptr<GtkScreen> target;
    std::function<void(const std::shared_ptr<shared::GraphScreen>&)> visit =
        [&](const std::shared_ptr<shared::GraphScreen>& s) {
            if (s->showsExitControl()) target = std::static_pointer_cast<GtkScreen>(s);
            for (const auto& child : s->showingChildren()) visit(child);
        };
    visit(shared_from_this());
    exitTarget_ = target;
    gtk_widget_set_visible(exitButton_, target != nullptr);
}

void GtkScreen::presentationSize(GtkWindow* parent, int* width, int* height) const {
    int w = parent ? gtk_widget_get_width(GTK_WIDGET(parent)) : 0;
    int h = parent ? gtk_widget_get_height(GTK_WIDGET(parent)) : 0;
    if (parent && (w <= 0 || h <= 0)) gtk_window_get_default_size(parent, &w, &h);
    if (w <= 0 || h <= 0) w = 800, h = 600;
    if (isSheet(presentedStyle())) {
        // A card over its presenter, which stays visible around it.
        w = std::max(320, w * 9 / 10);
        h = std::max(240, h * 9 / 10);
    }
    *width = w;
    *height = h;
}

void GtkScreen::openWindow() {
    ensureLoaded();
    auto presenting = std::static_pointer_cast<GtkScreen>(presenter());
    auto* parent = presenting && !ownsWindow_ ? presenting->toplevel() : nullptr;
    // GTK owns its toplevels; the screen hears of one that someone else
    // destroys. A presentation window is not destroyed with its parent: it
    // belongs to the app too, and when the window below goes, what it shows
    // stays in a window of its own (GtkScreenGraph::windowGoing).
    window_ = GTK_WINDOW(gtk_window_new());
    // A window of its own is one of the app's windows; a presentation window is not.
    if (!ownsWindow_) g_object_set_data(G_OBJECT(window_), kOwnWindowKey, this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        static_cast<GtkScreen*>(data)->windowDestroyed();
    }), this);
    if (auto graph = std::static_pointer_cast<GtkScreenGraph>(this->graph()); graph && graph->application)
        gtk_window_set_application(window_, graph->application);
    if (parent) gtk_window_set_transient_for(window_, parent);
    gtk_window_set_modal(window_, !ownsWindow_);
    int width = kOwnWindowWidth, height = kOwnWindowHeight;
    if (!ownsWindow_) presentationSize(parent, &width, &height);
    gtk_window_set_default_size(window_, width, height);

    if (hasHeaderBar()) {
        // The header bar carries the title and the exit control; the window's
        // own close button is left out, as the screen decides how it may go.
        GtkWidget* bar = gtk_header_bar_new();
        gtk_header_bar_set_show_title_buttons(GTK_HEADER_BAR(bar), FALSE);
        exitButton_ = gtk_button_new_from_icon_name("window-close-symbolic");
        gtk_widget_set_tooltip_text(exitButton_, "Close");
        gtk_accessible_update_property(GTK_ACCESSIBLE(exitButton_), GTK_ACCESSIBLE_PROPERTY_LABEL, "Close", -1);
        gtk_widget_set_visible(exitButton_, FALSE);
        gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), exitButton_);
        onClicked(exitButton_, weak_from_this(), [](shared::GraphScreen& screen, GtkButton*) {
            if (auto target = static_cast<GtkScreen&>(screen).exitTarget_.lock()) target->pressExitControl();
        });
        gtk_window_set_titlebar(window_, bar);
    } else {
        // A dialog: its heading is its content, and it keeps its content's size.
        GtkWidget* none = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_visible(none, FALSE);
        gtk_window_set_titlebar(window_, none);
        gtk_window_set_resizable(window_, FALSE);
    }
    // The window manager's close: a sheet the user may swipe away goes as if
    // swiped; anything else stays until code dismisses it.
    g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
        static_cast<GtkScreen*>(data)->dismissByUser();
        return TRUE;
    }), this);

    gtk_window_set_title(window_, title().c_str());
    gtk_window_set_child(window_, gtkView().widget());
    gtk_window_present(window_);
}

void GtkScreen::windowDestroyed() {
    GtkWindow* window = std::exchange(window_, nullptr);
    exitButton_ = nullptr;
    if (!window) return;
    g_signal_handlers_disconnect_by_data(window, this);
    g_object_set_data(G_OBJECT(window), kOwnWindowKey, nullptr);
    gtk_window_set_child(window, nullptr);  // the view outlives the window
    auto graph = std::static_pointer_cast<GtkScreenGraph>(this->graph());
    if (!graph) return;
    auto self = shared_from_this();
    // What showed in the window and above it ends what it runs (a session
    // runs its close path).
    graph->tellWindowWillClose({self});

    // Whatever the screens did, the window is gone: so is what showed in it.
    if (ownsWindow_) graph->closeOwnWindow(*this, false, {});
    else if (presenter()) leavePresenter(false);
}

void GtkScreen::closeWindow() {
    if (!window_) return;
    GtkWindow* window = window_;
    window_ = nullptr;
    exitButton_ = nullptr;
    g_signal_handlers_disconnect_by_data(window, this);
    g_object_set_data(G_OBJECT(window), kOwnWindowKey, nullptr);
    gtk_window_set_child(window, nullptr);  // the view outlives the window
    gtk_window_destroy(window);
}

}  // namespace tavrin::gtk
