#include "platform/gtk/GtkScreens.hpp"

#include <tavrin/Log.hpp>

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>

// A widget that lays its children out at their views' frames.
struct TavrinView {
    GtkWidget parent_instance;
};
struct TavrinViewClass {
    GtkWidgetClass parent_class;
};
G_DEFINE_FINAL_TYPE(TavrinView, tavrin_view, GTK_TYPE_WIDGET)

namespace tavrin::gtk {

using platform::ModalPresentationStyle;

namespace {

constexpr const char* kViewKey = "tavrin-view";
constexpr const char* kOwnWindowKey = "tavrin-screen-window";

GtkView* viewOf(GtkWidget* widget) { return static_cast<GtkView*>(g_object_get_data(G_OBJECT(widget), kViewKey)); }

void measureView(GtkWidget* widget, GtkOrientation orientation, int forSize, int* minimum, int* natural,
                 int* minimumBaseline, int* naturalBaseline) {
    *minimumBaseline = *naturalBaseline = -1;
    *minimum = *natural = 0;
    if (auto* view = viewOf(widget)) view->measure(orientation, forSize, minimum, natural);
}

void allocateView(GtkWidget* widget, int width, int height, int) {
    if (auto* view = viewOf(widget)) view->allocate(width, height);
}

bool isSheet(ModalPresentationStyle style) {
    return style == ModalPresentationStyle::pageSheet || style == ModalPresentationStyle::formSheet ||
           style == ModalPresentationStyle::automatic;
}

std::string cssColor(platform::Color c) {
    const auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char text[64];
    std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.3f)", channel(c.red), channel(c.green), channel(c.blue),
                  std::clamp(c.alpha, 0.0, 1.0));
    return text;
}

/// Runs `action` on the screen at each click of `button` while the screen
/// lives. GTK keeps a button as long as its window or a view someone holds
/// shows it, which can be longer than the screen it acts on: a click after
/// the screen went does nothing.
void onClicked(GtkWidget* button, std::weak_ptr<shared::GraphScreen> screen,
               void (*action)(shared::GraphScreen&, GtkButton*)) {
    struct Target {
        std::weak_ptr<shared::GraphScreen> screen;
        void (*action)(shared::GraphScreen&, GtkButton*);
    };
    g_signal_connect_data(
        button, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer data) {
            auto* target = static_cast<Target*>(data);
            if (auto screen = target->screen.lock()) target->action(*screen, clicked);
        }),
        new Target{std::move(screen), action}, +[](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
        GConnectFlags{});
}

void setCss(GtkWidget* widget, GtkCssProvider*& provider, const std::string& css) {
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(provider, css.c_str(), -1);
}

}  // namespace

}  // namespace tavrin::gtk

static void tavrin_view_dispose(GObject* object) {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object))) gtk_widget_unparent(child);
    G_OBJECT_CLASS(tavrin_view_parent_class)->dispose(object);
}

static void tavrin_view_class_init(TavrinViewClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = tavrin_view_dispose;
    gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "tavrinview");
}

static void tavrin_view_init(TavrinView* self) {
    gtk_widget_set_layout_manager(GTK_WIDGET(self),
                                  gtk_custom_layout_new(nullptr, tavrin::gtk::measureView, tavrin::gtk::allocateView));
    gtk_widget_set_overflow(GTK_WIDGET(self), GTK_OVERFLOW_HIDDEN);
}

namespace tavrin::gtk {

// ---- the graph --------------------------------------------------------------

/// The shared graph over the app's GTK windows: each presented screen in a
/// window's hierarchy gets a window of its own, stack changes move the stack's
/// pages.
class GtkScreenGraph final : public shared::ScreenGraph {
public:
    GtkScreenGraph(std::shared_ptr<platform::Queue> mainQueue, GtkApplication* app)
        : ScreenGraph(std::move(mainQueue), "GtkScreens"), application(app) {}

    GtkApplication* application = nullptr;
    std::shared_ptr<GtkWindowScene> scene;
    std::map<GtkWindow*, std::shared_ptr<GtkScreenWindow>> windowsByGtk;

    /// The app's windows, in the order GTK keeps them; the SDK's own
    /// presentation windows are not among them.
    std::vector<GtkWindow*> appWindows() const {
        std::vector<GtkWindow*> out;
        if (application) {
            for (GList* l = gtk_application_get_windows(application); l; l = l->next)
                out.push_back(GTK_WINDOW(l->data));
        } else {
            GListModel* all = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(all); ++i) {
                auto* window = GTK_WINDOW(g_list_model_get_item(all, i));
                out.push_back(window);
                g_object_unref(window);
            }
        }
        std::erase_if(out, [](GtkWindow* w) { return g_object_get_data(G_OBJECT(w), kOwnWindowKey) != nullptr; });
        return out;
    }

    std::vector<std::shared_ptr<GtkScreenWindow>> allWindows();

    std::vector<std::shared_ptr<shared::GraphWindow>> windows() override {
        auto all = allWindows();
        return {all.begin(), all.end()};
    }

    /// The display's first monitor, as the main screen.
    static platform::Rect screenBounds() {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return {};
        GListModel* monitors = gdk_display_get_monitors(display);
        if (g_list_model_get_n_items(monitors) == 0) return {};
        auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        g_object_unref(monitor);
        return {{static_cast<double>(geometry.x), static_cast<double>(geometry.y)},
                {static_cast<double>(geometry.width), static_cast<double>(geometry.height)}};
    }

protected:
    // Every screen of this graph is one of ours.
    void didPresent(shared::GraphScreen& screen, shared::GraphScreen& presenter, bool) override {
        static_cast<GtkScreen&>(screen).sizeForPresentation(static_cast<GtkScreen&>(presenter));
    }
    void didPush(shared::GraphScreen& stack, shared::GraphScreen& screen, bool animated) override {
        static_cast<GtkNavigationController&>(stack).addPage(static_cast<GtkScreen&>(screen), animated);
    }
    void didPop(shared::GraphScreen& stack, shared::GraphScreen& screen, bool animated) override {
        static_cast<GtkNavigationController&>(stack).removePage(static_cast<GtkScreen&>(screen), animated);
    }

    /// Opens the window of each presented screen in a window's hierarchy,
    /// bottom first (a window is transient for the one below), closes the
    /// others, and points each window's exit control at the showing screen
    /// that asks for one.
    void didSettle(const std::vector<std::shared_ptr<shared::GraphScreen>>& all) override {
        std::vector<std::shared_ptr<GtkScreen>> screens;
        for (const auto& s : all) screens.push_back(std::static_pointer_cast<GtkScreen>(s));
        // Topmost first: GTK lets a window go only after those transient for it.
        std::vector<std::pair<int, std::shared_ptr<GtkScreen>>> closing;
        for (const auto& s : screens) {
            if (!s->window_ || (s->presenter() && s->isInWindowHierarchy())) continue;
            int depth = 0;
            for (auto at = s->presenter(); at; at = at->presenter()) ++depth;
            closing.emplace_back(depth, s);
        }
        std::stable_sort(closing.begin(), closing.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [depth, s] : closing) s->closeWindow();
        for (const auto& window : allWindows()) {
            if (!window->root()) continue;
            for (auto s = window->root()->presentedDirectly(); s; s = s->presentedDirectly()) {
                auto& screen = static_cast<GtkScreen&>(*s);
                if (!screen.window_) screen.openWindow();
            }
        }
        for (const auto& s : screens) s->refreshChrome();
    }
};

// ---- views ------------------------------------------------------------------

GtkView::GtkView() : widget_(GTK_WIDGET(g_object_ref_sink(g_object_new(tavrin_view_get_type(), nullptr)))) {
    g_object_set_data(G_OBJECT(widget_), kViewKey, this);
}

GtkView::~GtkView() {
    g_object_set_data(G_OBJECT(widget_), kViewKey, nullptr);
    for (const auto& sub : subviews_) gtk_widget_unparent(sub->widget_);
    // Anything else that placed the widget (a window, a stack) let it go first.
    if (GtkWidget* parent = gtk_widget_get_parent(widget_); parent && G_TYPE_CHECK_INSTANCE_TYPE(parent, tavrin_view_get_type()))
        gtk_widget_unparent(widget_);
    if (css_) g_object_unref(css_);
    g_object_unref(widget_);
}

void GtkView::setFrame(platform::Rect frame) {
    frame_ = frame;
    gtk_widget_queue_resize(widget_);
    if (auto super = superview_.lock()) gtk_widget_queue_allocate(super->widget_);
}

platform::Point GtkView::center() const {
    return {frame_.origin.x + frame_.size.width / 2, frame_.origin.y + frame_.size.height / 2};
}

void GtkView::setCenter(platform::Point center) {
    setFrame({{center.x - frame_.size.width / 2, center.y - frame_.size.height / 2}, frame_.size});
}

void GtkView::setBackgroundColor(platform::Color color) {
    background_ = color;
    setCss(widget_, css_, "tavrinview { background-color: " + cssColor(color) + "; }");
}

bool GtkView::isHidden() const { return !gtk_widget_get_visible(widget_); }

void GtkView::setHidden(bool hidden) { gtk_widget_set_visible(widget_, !hidden); }

void GtkView::addSubview(std::shared_ptr<platform::View> view) {
    auto sub = std::dynamic_pointer_cast<GtkView>(view);
    if (!sub) {
        log("GtkScreens: refused to add a view of another platform family");
        return;
    }
    for (auto at = shared_from_this(); at; at = at->superview_.lock())
        if (at == sub) {
            log("GtkScreens: refused to add a view to itself or to its own subview");
            return;
        }
    if (gtk_widget_get_parent(sub->widget_) && sub->superview_.expired()) {
        log("GtkScreens: refused to add a view that GTK already shows elsewhere");
        return;
    }
    sub->removeFromSuperview();
    sub->superview_ = weak_from_this();
    gtk_widget_set_parent(sub->widget_, widget_);
    subviews_.push_back(std::move(sub));
}

void GtkView::removeFromSuperview() {
    auto super = superview_.lock();
    if (!super) return;
    gtk_widget_unparent(widget_);
    std::erase_if(super->subviews_, [this](const auto& v) { return v.get() == this; });
    superview_.reset();
}

std::vector<std::shared_ptr<platform::View>> GtkView::subviews() const { return {subviews_.begin(), subviews_.end()}; }

void GtkView::setFillChild(GtkWidget* child) {
    fill_ = child;
    gtk_widget_insert_after(child, widget_, nullptr);  // below the subviews
}

void GtkView::measure(GtkOrientation orientation, int forSize, int* minimum, int* natural) const {
    const double own = orientation == GTK_ORIENTATION_HORIZONTAL ? frame_.size.width : frame_.size.height;
    *minimum = 0;
    *natural = static_cast<int>(std::ceil(own));
    if (fill_ && gtk_widget_get_visible(fill_)) {
        int min = 0, nat = 0;
        gtk_widget_measure(fill_, orientation, forSize, &min, &nat, nullptr, nullptr);
        *minimum = min;
        *natural = std::max(*natural, nat);
    }
}

void GtkView::allocate(int width, int height) {
    // Placed by GTK itself (a window's content, a stack page): the frame
    // follows; placed by a superview, the allocation is the frame already.
    if (superview_.expired()) frame_.size = {static_cast<double>(width), static_cast<double>(height)};
    if (fill_ && gtk_widget_should_layout(fill_)) {
        int ignored = 0;
        gtk_widget_measure(fill_, GTK_ORIENTATION_HORIZONTAL, -1, &ignored, nullptr, nullptr, nullptr);
        gtk_widget_measure(fill_, GTK_ORIENTATION_VERTICAL, width, &ignored, nullptr, nullptr, nullptr);
        const GtkAllocation all{0, 0, width, height};
        gtk_widget_size_allocate(fill_, &all, -1);
    }
    for (const auto& sub : subviews_) {
        if (!gtk_widget_should_layout(sub->widget_)) continue;
        int ignored = 0;
        gtk_widget_measure(sub->widget_, GTK_ORIENTATION_HORIZONTAL, -1, &ignored, nullptr, nullptr, nullptr);
        gtk_widget_measure(sub->widget_, GTK_ORIENTATION_VERTICAL, -1, &ignored, nullptr, nullptr, nullptr);
        const auto& f = sub->frame_;
        const GtkAllocation all{static_cast<int>(std::lround(f.origin.x)), static_cast<int>(std::lround(f.origin.y)),
                                static_cast<int>(std::lround(f.size.width)), static_cast<int>(std::lround(f.size.height))};
        gtk_widget_size_allocate(sub->widget_, &all, -1);
    }
}

GtkBusyIndicator::GtkBusyIndicator(Style style)
    : style_(style), spinner_(GTK_SPINNER(gtk_spinner_new())), css_(gtk_css_provider_new()) {
    const double side = style == Style::large ? 37 : 20;
    setFrame({{0, 0}, {side, side}});
    setFillChild(GTK_WIDGET(spinner_));
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(spinner_)), GTK_STYLE_PROVIDER(css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    setColor(color_);
    setHidden(true);
}

void GtkBusyIndicator::startAnimating() {
    gtk_spinner_start(spinner_);
    setHidden(false);
}

void GtkBusyIndicator::stopAnimating() {
    gtk_spinner_stop(spinner_);
    if (hidesWhenStopped_) setHidden(true);
}

bool GtkBusyIndicator::isAnimating() const { return gtk_spinner_get_spinning(spinner_); }

void GtkBusyIndicator::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    if (hides && !isAnimating()) setHidden(true);
}

void GtkBusyIndicator::setColor(platform::Color color) {
    color_ = color;
    gtk_css_provider_load_from_data(css_, ("spinner { color: " + cssColor(color) + "; }").c_str(), -1);
}

// ---- screens ----------------------------------------------------------------

GtkScreen::~GtkScreen() { closeWindow(); }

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
    auto* parent = presenting ? presenting->toplevel() : nullptr;
    // GTK owns its toplevels; the screen only forgets a window GTK destroys
    // first (with its transient parent).
    window_ = GTK_WINDOW(gtk_window_new());
    g_object_set_data(G_OBJECT(window_), kOwnWindowKey, this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkScreen*>(data);
        self->window_ = nullptr;
        self->exitButton_ = nullptr;
    }), this);
    if (auto graph = std::static_pointer_cast<GtkScreenGraph>(this->graph()); graph && graph->application)
        gtk_window_set_application(window_, graph->application);
    if (parent) gtk_window_set_transient_for(window_, parent);
    gtk_window_set_modal(window_, TRUE);
    gtk_window_set_destroy_with_parent(window_, TRUE);
    int width = 0, height = 0;
    presentationSize(parent, &width, &height);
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

// ---- navigation stacks ------------------------------------------------------

void GtkNavigationController::buildView(GtkView& view) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* bar = gtk_center_box_new();
    gtk_widget_add_css_class(bar, "toolbar");
    back_ = GTK_BUTTON(gtk_button_new_from_icon_name("go-previous-symbolic"));
    gtk_widget_set_tooltip_text(GTK_WIDGET(back_), "Back");
    gtk_accessible_update_property(GTK_ACCESSIBLE(back_), GTK_ACCESSIBLE_PROPERTY_LABEL, "Back", -1);
    onClicked(GTK_WIDGET(back_), weak_from_this(), [](shared::GraphScreen& stack, GtkButton*) {
        static_cast<GtkNavigationController&>(stack).popViewController(true);
    });
    titleLabel_ = GTK_LABEL(gtk_label_new(nullptr));
    gtk_widget_add_css_class(GTK_WIDGET(titleLabel_), "title");
    gtk_center_box_set_start_widget(GTK_CENTER_BOX(bar), GTK_WIDGET(back_));
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(bar), GTK_WIDGET(titleLabel_));
    stack_ = GTK_STACK(gtk_stack_new());
    gtk_widget_set_vexpand(GTK_WIDGET(stack_), TRUE);
    gtk_box_append(GTK_BOX(box), bar);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(stack_));
    view.setFillChild(box);
    for (const auto& child : children()) addPage(static_cast<GtkScreen&>(*child), false);
    showTop(false);
}

void GtkNavigationController::addPage(GtkScreen& screen, bool animated) {
    if (!stack_) return;  // built with the view
    screen.view();
    gtk_stack_add_child(stack_, screen.gtkView().widget());
    showTop(animated);
}

void GtkNavigationController::removePage(GtkScreen& screen, bool animated) {
    showTop(animated);
    if (stack_) gtk_stack_remove(stack_, screen.gtkView().widget());
}

void GtkNavigationController::showTop(bool animated) {
    if (!stack_) return;
    auto top = children().empty() ? nullptr : std::static_pointer_cast<GtkScreen>(children().back());
    if (top) {
        gtk_stack_set_transition_type(stack_, animated ? GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT
                                                       : GTK_STACK_TRANSITION_TYPE_NONE);
        gtk_stack_set_visible_child(stack_, top->gtkView().widget());
    }
    gtk_label_set_text(titleLabel_, top ? top->title().c_str() : "");
    gtk_widget_set_visible(GTK_WIDGET(back_), children().size() > 1);
}

// ---- alerts -----------------------------------------------------------------

void GtkAlert::buildView(GtkView& view) {
    view.setFrame({});  // measured by its content alone
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_start(box, 24);
    gtk_widget_set_margin_end(box, 24);
    gtk_widget_set_margin_top(box, 20);
    gtk_widget_set_margin_bottom(box, 20);
    GtkWidget* heading = gtk_label_new(title().c_str());
    gtk_widget_add_css_class(heading, "heading");
    PangoAttrList* bold = pango_attr_list_new();
    pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(bold, pango_attr_scale_new(1.2));
    gtk_label_set_attributes(GTK_LABEL(heading), bold);
    pango_attr_list_unref(bold);
    gtk_label_set_wrap(GTK_LABEL(heading), TRUE);
    gtk_label_set_justify(GTK_LABEL(heading), GTK_JUSTIFY_CENTER);
    GtkWidget* body = gtk_label_new(message().c_str());
    gtk_label_set_wrap(GTK_LABEL(body), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(body), 40);
    gtk_label_set_justify(GTK_LABEL(body), GTK_JUSTIFY_CENTER);
    gtk_widget_set_vexpand(body, TRUE);
    buttonRow_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8));
    gtk_box_set_homogeneous(buttonRow_, TRUE);
    gtk_widget_set_margin_top(GTK_WIDGET(buttonRow_), 8);
    gtk_box_append(GTK_BOX(box), heading);
    gtk_box_append(GTK_BOX(box), body);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(buttonRow_));
    view.setFillChild(box);
    for (std::size_t i = 0; i < actions().size(); ++i) addButton(i);
}

void GtkAlert::didAddAction(std::size_t index) {
    if (buttonRow_) addButton(index);
}

void GtkAlert::addButton(std::size_t index) {
    const auto& action = actions()[index];
    GtkWidget* button = gtk_button_new_with_label(action.title.c_str());
    gtk_widget_set_hexpand(button, TRUE);
    if (action.style == ActionStyle::destructive) gtk_widget_add_css_class(button, "destructive-action");
    if (action.style == ActionStyle::defaultStyle) gtk_widget_add_css_class(button, "suggested-action");
    g_object_set_data(G_OBJECT(button), "tavrin-action", GSIZE_TO_POINTER(index));
    onClicked(button, weak_from_this(), [](shared::GraphScreen& alert, GtkButton* clicked) {
        static_cast<GtkAlert&>(alert).choose(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(clicked), "tavrin-action")));
    });
    gtk_box_append(buttonRow_, button);
    buttons_.push_back(GTK_BUTTON(button));
}

void GtkAlert::presentationSize(GtkWindow*, int* width, int* height) const {
    *width = 360;
    *height = -1;  // as tall as its content
}

// ---- scenes and windows -----------------------------------------------------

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

platform::Scene::ActivationState GtkWindowScene::activationState() const {
    auto graph = graph_.lock();
    if (!graph) return ActivationState::unattached;
    bool anyVisible = false;
    for (GtkWindow* w : graph->appWindows()) {
        if (gtk_window_is_active(w)) return ActivationState::foregroundActive;
        anyVisible = anyVisible || gtk_widget_get_visible(GTK_WIDGET(w));
    }
    return anyVisible ? ActivationState::foregroundInactive : ActivationState::background;
}

std::vector<std::shared_ptr<platform::Window>> GtkWindowScene::windows() const {
    auto graph = graph_.lock();
    if (!graph) return {};
    auto all = graph->allWindows();
    return {all.begin(), all.end()};
}

void GtkScreenWindow::windowFinalized(gpointer wrapper, GObject*) {
    static_cast<GtkScreenWindow*>(wrapper)->window_ = nullptr;
}

GtkScreenWindow::GtkScreenWindow(std::weak_ptr<GtkScreenGraph> graph, GtkWindow* window)
    : GraphWindow(std::move(graph)), window_(window) {
    g_object_weak_ref(G_OBJECT(window_), windowFinalized, this);
}

GtkScreenWindow::~GtkScreenWindow() {
    if (window_) g_object_weak_unref(G_OBJECT(window_), windowFinalized, this);
}

bool GtkScreenWindow::isKeyWindow() const { return window_ && gtk_window_is_active(window_); }

platform::Rect GtkScreenWindow::bounds() const {
    if (!window_) return {};
    int w = gtk_widget_get_width(GTK_WIDGET(window_)), h = gtk_widget_get_height(GTK_WIDGET(window_));
    if (w <= 0 || h <= 0) gtk_window_get_default_size(window_, &w, &h);
    return {{0, 0}, {static_cast<double>(std::max(w, 0)), static_cast<double>(std::max(h, 0))}};
}

// ---- the application --------------------------------------------------------

GtkScreens::GtkScreens(std::shared_ptr<platform::Queue> mainQueue, GtkApplication* application)
    : graph_(std::make_shared<GtkScreenGraph>(std::move(mainQueue), application)) {
    graph_->scene = std::make_shared<GtkWindowScene>(graph_);
}

GtkScreens::~GtkScreens() = default;

std::vector<std::shared_ptr<platform::Scene>> GtkScreens::connectedScenes() const { return {graph_->scene}; }

std::vector<std::shared_ptr<platform::Window>> GtkScreens::windows() const { return graph_->scene->windows(); }

platform::Rect GtkScreens::mainScreenBounds() const { return GtkScreenGraph::screenBounds(); }

std::shared_ptr<platform::Screen> GtkScreens::makeScreen(std::shared_ptr<platform::ScreenDelegate> delegate) {
    return graph_->adopt(std::make_shared<GtkScreen>(graph_, std::move(delegate)));
}

std::shared_ptr<platform::NavigationController> GtkScreens::makeNavigationController(
    std::shared_ptr<platform::Screen> root) {
    auto nav = graph_->adopt(std::make_shared<GtkNavigationController>(graph_, nullptr));
    nav->adoptRoot(root);
    return nav;
}

std::shared_ptr<platform::AlertController> GtkScreens::makeAlert(std::string title, std::string message) {
    return graph_->adopt(std::make_shared<GtkAlert>(graph_, std::move(title), std::move(message)));
}

std::shared_ptr<platform::View> GtkScreens::makeView() { return std::make_shared<GtkView>(); }

std::shared_ptr<platform::BusyIndicator> GtkScreens::makeBusyIndicator(platform::BusyIndicator::Style style) {
    return std::make_shared<GtkBusyIndicator>(style);
}

std::shared_ptr<GtkScreenWindow> GtkScreens::windowFor(GtkWindow* window) {
    for (const auto& entry : graph_->allWindows())
        if (entry->window_ == window) return entry;
    return nullptr;
}

std::shared_ptr<GtkScreenWindow> GtkScreens::makeWindow(std::shared_ptr<platform::Screen> root, int width,
                                                        int height) {
    auto screen = std::dynamic_pointer_cast<GtkScreen>(root);
    if (!screen || screen->isAttached()) {
        log("GtkScreens: refused to make a screen that is already in the screen graph a window's root");
        return nullptr;
    }
    auto* window = GTK_WINDOW(gtk_window_new());
    if (graph_->application) gtk_window_set_application(window, graph_->application);
    gtk_window_set_default_size(window, width, height);
    gtk_window_set_title(window, screen->title().c_str());
    auto entry = std::make_shared<GtkScreenWindow>(graph_, window);
    graph_->windowsByGtk[window] = entry;
    screen->ensureLoaded();
    entry->setRoot(screen);
    gtk_window_set_child(window, screen->gtkView().widget());
    screen->gtkView().setFrame({{0, 0}, {static_cast<double>(width), static_cast<double>(height)}});
    gtk_window_present(window);
    graph_->settle(false, {});
    return entry;
}

std::shared_ptr<platform::AlertController> GtkScreens::visibleAlert() const { return graph_->visibleAlert(); }

void GtkScreens::openPrivacySettings(platform::PrivacySetting setting, const std::shared_ptr<platform::UrlOpener>&) {
    const bool camera = setting == platform::PrivacySetting::camera;
    const std::string what = camera ? "camera" : "location";
    GDesktopAppInfo* panel =
        g_desktop_app_info_new(camera ? "gnome-camera-panel.desktop" : "gnome-location-panel.desktop");
    // GNOME's panels are for GNOME alone ("OnlyShowIn"): another desktop keeps
    // its settings elsewhere, and GNOME's would change nothing there.
    if (!panel || !g_desktop_app_info_get_show_in(panel, nullptr)) {
        log("GtkScreens: this desktop has no settings panel for the " + what);
        if (panel) g_object_unref(panel);
        return;
    }
    GdkDisplay* display = gdk_display_get_default();
    GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
    GError* error = nullptr;
    if (!g_app_info_launch(G_APP_INFO(panel), nullptr, context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, &error)) {
        log("GtkScreens: the settings panel for the " + what + " did not start: " +
            (error ? error->message : "no reason given"));
        g_clear_error(&error);
    }
    if (context) g_object_unref(context);
    g_object_unref(panel);
}

}  // namespace tavrin::gtk
