#include "platform/gtk/GtkScreens.hpp"

#include <tavrin/Log.hpp>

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

std::string quoted(const GtkScreen& screen) { return "'" + screen.title() + "'"; }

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

/// What every part of one app's screens shares. Screens reach it weakly, so
/// a screen that outlives its GtkScreens simply stops reporting.
struct GtkScreenGraph : std::enable_shared_from_this<GtkScreenGraph> {
    std::shared_ptr<platform::Queue> mainQueue;
    GtkApplication* application = nullptr;
    std::shared_ptr<GtkWindowScene> scene;
    std::vector<std::weak_ptr<GtkScreen>> registry;
    std::map<GtkWindow*, std::shared_ptr<GtkScreenWindow>> windows;
    std::uint64_t rounds = 0;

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

    static void markShowing(const std::shared_ptr<GtkScreen>& screen, std::set<const GtkScreen*>& want) {
        want.insert(screen.get());
        for (const auto& child : screen->showingChildren()) markShowing(child, want);
    }

    /// Brings every screen's appearance and window in line with the graph, as
    /// the simulated family does: will-calls now (disappearances first),
    /// did-calls and `completion` on a later main-queue turn.
    void settle(bool animated, platform::ScreenCompletion completion) {
        std::set<const GtkScreen*> want;
        for (const auto& window : allWindows()) {
            if (!window->root_) continue;
            std::vector<std::shared_ptr<GtkScreen>> chain;
            for (auto s = window->root_; s; s = s->presented_) chain.push_back(s);
            for (std::size_t i = 0; i < chain.size(); ++i) {
                const bool covered = std::any_of(chain.begin() + static_cast<std::ptrdiff_t>(i) + 1, chain.end(),
                                                 [](const auto& above) {
                                                     return above->presentedStyle_ == ModalPresentationStyle::fullScreen;
                                                 });
                if (!covered) markShowing(chain[i], want);
            }
        }

        std::vector<std::shared_ptr<GtkScreen>> screens;
        std::erase_if(registry, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : registry)
            if (auto s = weak.lock()) screens.push_back(s);

        const auto round = ++rounds;
        const auto changed = [&] { return rounds != round; };
        std::vector<std::function<void()>> later;
        for (const auto& s : screens) {
            if (changed()) break;
            if (!s->onScreen_ || want.contains(s.get())) continue;
            s->onScreen_ = false;
            if (s->delegate_) s->delegate_->viewWillDisappear(animated);
            later.push_back([s, animated] {
                if (s->delegate_) s->delegate_->viewDidDisappear(animated);
            });
        }
        for (const auto& s : screens) {
            if (changed()) break;
            if (s->onScreen_ || !want.contains(s.get())) continue;
            s->ensureLoaded();
            if (changed()) break;
            s->onScreen_ = true;
            if (s->delegate_) s->delegate_->viewWillAppear(animated);
            later.push_back([s, animated] {
                if (s->delegate_) s->delegate_->viewDidAppear(animated);
            });
        }
        if (!changed()) syncWindows(screens);
        mainQueue->async([later = std::move(later), completion = std::move(completion)] {
            for (const auto& step : later) step();
            if (completion) completion();
        });
    }

    /// Opens the window of each presented screen in a window's hierarchy,
    /// bottom first (a window is transient for the one below), closes the
    /// others, and points each window's exit control at the showing screen
    /// that asks for one.
    void syncWindows(const std::vector<std::shared_ptr<GtkScreen>>& screens) {
        // Topmost first: GTK lets a window go only after those transient for it.
        std::vector<std::pair<int, std::shared_ptr<GtkScreen>>> closing;
        for (const auto& s : screens) {
            if (!s->window_ || (!s->presenter_.expired() && s->isInWindowHierarchy())) continue;
            int depth = 0;
            for (auto at = s->presenter_.lock(); at; at = at->presenter_.lock()) ++depth;
            closing.emplace_back(depth, s);
        }
        std::stable_sort(closing.begin(), closing.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [depth, s] : closing) s->closeWindow();
        for (const auto& window : allWindows()) {
            if (!window->root_) continue;
            for (auto s = window->root_->presented_; s; s = s->presented_)
                if (!s->window_) s->openWindow();
        }
        for (const auto& s : screens)
            if (s->window_) refreshChrome(*s);
    }

    void refreshChrome(GtkScreen& owner) {
        if (!owner.window_) return;
        gtk_window_set_title(owner.window_, owner.title_.c_str());
        if (!owner.exitButton_) return;
        std::shared_ptr<GtkScreen> target;
        std::function<void(const std::shared_ptr<GtkScreen>&)> visit = [&](const std::shared_ptr<GtkScreen>& s) {
            if (s->showsExit_) target = s;
            for (const auto& child : s->showingChildren()) visit(child);
        };
        visit(owner.shared_from_this());
        owner.exitTarget_ = target;
        gtk_widget_set_visible(owner.exitButton_, target != nullptr);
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

GtkScreen::GtkScreen(std::weak_ptr<GtkScreenGraph> graph, std::shared_ptr<platform::ScreenDelegate> delegate)
    : graph_(std::move(graph)), delegate_(std::move(delegate)) {}

GtkScreen::~GtkScreen() { closeWindow(); }

void GtkScreen::setTitle(std::string title) {
    title_ = std::move(title);
    if (window_) gtk_window_set_title(window_, title_.c_str());
}

void GtkScreen::ensureView() {
    if (view_) return;
    view_ = std::make_shared<GtkView>();
    // The screen's size until a window or a superview gives it another.
    view_->setFrame({{0, 0}, GtkScreenGraph::screenBounds().size});
    buildView(*view_);
}

void GtkScreen::ensureLoaded() {
    ensureView();
    if (loaded_) return;
    loaded_ = true;
    if (delegate_) delegate_->viewDidLoad();
}

std::shared_ptr<platform::View> GtkScreen::view() {
    ensureLoaded();
    return view_;
}

std::shared_ptr<platform::Screen> GtkScreen::presentingScreen() const {
    if (auto presenter = presenter_.lock()) return presenter;
    if (auto parent = parent_.lock()) return parent->presentingScreen();
    return nullptr;
}

std::vector<std::shared_ptr<platform::Screen>> GtkScreen::childScreens() const {
    return {children_.begin(), children_.end()};
}

std::shared_ptr<platform::NavigationController> GtkScreen::navigationController() const {
    for (auto at = std::const_pointer_cast<GtkScreen>(shared_from_this()); at; at = at->parent_.lock())
        if (auto nav = std::dynamic_pointer_cast<platform::NavigationController>(at)) return nav;
    return nullptr;
}

bool GtkScreen::isAttached() const { return !presenter_.expired() || !parent_.expired() || !rootOf_.expired(); }

bool GtkScreen::isInWindowHierarchy() const {
    if (!rootOf_.expired()) return true;
    if (auto presenter = presenter_.lock()) return presenter->isInWindowHierarchy();
    if (auto parent = parent_.lock()) return parent->isInWindowHierarchy();
    return false;
}

std::shared_ptr<GtkScreen> GtkScreen::presentationContext() const {
    auto at = std::const_pointer_cast<GtkScreen>(shared_from_this());
    while (auto parent = at->parent_.lock()) at = parent;
    return at;
}

bool GtkScreen::isSelfOrParent(const GtkScreen* other) const {
    for (auto at = std::const_pointer_cast<GtkScreen>(shared_from_this()); at; at = at->parent_.lock())
        if (at.get() == other) return true;
    return false;
}

GtkWindow* GtkScreen::toplevel() const {
    auto context = presentationContext();
    if (context->window_) return context->window_;
    if (auto window = context->rootOf_.lock()) return window->window();
    return nullptr;
}

std::shared_ptr<platform::Screen> GtkScreen::presentedScreen() const { return presentationContext()->presented_; }

void GtkScreen::present(std::shared_ptr<platform::Screen> screen, bool animated,
                        platform::ScreenCompletion completion) {
    auto graph = graph_.lock();
    auto target = std::dynamic_pointer_cast<GtkScreen>(screen);
    auto context = presentationContext();
    std::string refusal;
    if (!graph) refusal = "the app's screens are gone";
    else if (!target) refusal = "the screen is of another platform family";
    else if (isSelfOrParent(target.get())) refusal = "a screen cannot present itself";
    else if (context->presented_) refusal = "it is already presenting " + quoted(*context->presented_);
    else if (target->isAttached()) refusal = quoted(*target) + " is already in the screen graph";
    else if (!isInWindowHierarchy()) refusal = "its view is not in the window hierarchy";
    if (!refusal.empty()) {
        log("GtkScreens: attempt to present " + (target ? quoted(*target) : std::string("a screen")) + " on " +
            quoted(*this) + " refused: " + refusal);
        return;
    }
    target->presentedStyle_ =
        target->style_ == ModalPresentationStyle::automatic ? ModalPresentationStyle::pageSheet : target->style_;
    context->presented_ = target;
    target->presenter_ = context;
    // The view has its window's size before the screen first hears of it.
    int width = 0, height = 0;
    target->presentationSize(context->toplevel(), &width, &height);
    target->ensureView();
    if (width > 0 && height > 0)
        target->view_->setFrame({{0, 0}, {static_cast<double>(width), static_cast<double>(height)}});
    graph->settle(animated, std::move(completion));
}

void GtkScreen::removePresentedChain() {
    auto top = presented_;
    if (!top) return;
    presented_.reset();
    top->presenter_.reset();
}

void GtkScreen::dismiss(bool animated, platform::ScreenCompletion completion) {
    auto graph = graph_.lock();
    if (!graph) return;
    auto context = presentationContext();
    if (context->presented_) {
        context->removePresentedChain();
    } else if (auto presenter = context->presenter_.lock()) {
        presenter->removePresentedChain();
    }
    graph->settle(animated, std::move(completion));
}

void GtkScreen::addChild(std::shared_ptr<platform::Screen> child) {
    auto screen = std::dynamic_pointer_cast<GtkScreen>(child);
    if (!screen || isSelfOrParent(screen.get()) || !screen->presenter_.expired() || !screen->rootOf_.expired()) {
        log("GtkScreens: refused to add a child screen that cannot be one");
        return;
    }
    screen->removeFromParent();
    screen->parent_ = weak_from_this();
    children_.push_back(screen);
    if (auto graph = graph_.lock()) graph->settle(false, {});
}

void GtkScreen::removeFromParent() {
    auto parent = parent_.lock();
    if (!parent) return;
    std::erase_if(parent->children_, [this](const auto& c) { return c.get() == this; });
    parent_.reset();
    if (auto graph = graph_.lock()) graph->settle(false, {});
}

void GtkScreen::didMoveToParent(std::shared_ptr<platform::Screen>) {}

void GtkScreen::setShowsExitControl(bool shows) {
    showsExit_ = shows;
    if (auto graph = graph_.lock())
        if (auto context = presentationContext(); context->window_) graph->refreshChrome(*context);
}

GtkButton* GtkScreen::exitControl() const {
    auto context = presentationContext();
    if (!context->exitButton_ || !gtk_widget_get_visible(context->exitButton_)) return nullptr;
    return context->exitTarget_.lock().get() == this ? GTK_BUTTON(context->exitButton_) : nullptr;
}

void GtkScreen::presentationSize(GtkWindow* parent, int* width, int* height) const {
    int w = parent ? gtk_widget_get_width(GTK_WIDGET(parent)) : 0;
    int h = parent ? gtk_widget_get_height(GTK_WIDGET(parent)) : 0;
    if (parent && (w <= 0 || h <= 0)) gtk_window_get_default_size(parent, &w, &h);
    if (w <= 0 || h <= 0) w = 800, h = 600;
    if (isSheet(presentedStyle_)) {
        // A card over its presenter, which stays visible around it.
        w = std::max(320, w * 9 / 10);
        h = std::max(240, h * 9 / 10);
    }
    *width = w;
    *height = h;
}

void GtkScreen::openWindow() {
    ensureLoaded();
    auto* parent = presenter_.lock() ? presenter_.lock()->toplevel() : nullptr;
    // GTK owns its toplevels; the screen only forgets a window GTK destroys
    // first (with its transient parent).
    window_ = GTK_WINDOW(gtk_window_new());
    g_object_set_data(G_OBJECT(window_), kOwnWindowKey, this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkScreen*>(data);
        self->window_ = nullptr;
        self->exitButton_ = nullptr;
    }), this);
    if (auto graph = graph_.lock(); graph && graph->application)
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
        g_signal_connect(exitButton_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            auto* self = static_cast<GtkScreen*>(data);
            if (auto target = self->exitTarget_.lock(); target && target->onScreen_ && target->delegate_)
                target->delegate_->exitControlPressed();
        }), this);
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
        auto* self = static_cast<GtkScreen*>(data);
        auto graph = self->graph_.lock();
        auto presenter = self->presenter_.lock();
        if (graph && presenter && isSheet(self->presentedStyle_) && !self->modalInPresentation_) {
            presenter->removePresentedChain();
            graph->settle(true, {});
        }
        return TRUE;
    }), this);

    gtk_window_set_title(window_, title_.c_str());
    gtk_window_set_child(window_, view_->widget());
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
    g_signal_connect(back_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        static_cast<GtkNavigationController*>(data)->popViewController(true);
    }), this);
    title_ = GTK_LABEL(gtk_label_new(nullptr));
    gtk_widget_add_css_class(GTK_WIDGET(title_), "title");
    gtk_center_box_set_start_widget(GTK_CENTER_BOX(bar), GTK_WIDGET(back_));
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(bar), GTK_WIDGET(title_));
    stack_ = GTK_STACK(gtk_stack_new());
    gtk_widget_set_vexpand(GTK_WIDGET(stack_), TRUE);
    gtk_box_append(GTK_BOX(box), bar);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(stack_));
    view.setFillChild(box);
    for (const auto& child : children_) addPage(child, false);
    showTop(false);
}

void GtkNavigationController::addPage(const std::shared_ptr<GtkScreen>& screen, bool animated) {
    if (!stack_) return;  // built with the view
    auto page = std::dynamic_pointer_cast<GtkView>(screen->view());
    gtk_stack_add_child(stack_, page->widget());
    showTop(animated);
}

void GtkNavigationController::showTop(bool animated) {
    if (!stack_) return;
    auto top = children_.empty() ? nullptr : children_.back();
    if (top) {
        gtk_stack_set_transition_type(stack_, animated ? GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT
                                                       : GTK_STACK_TRANSITION_TYPE_NONE);
        gtk_stack_set_visible_child(stack_, top->view_->widget());
    }
    gtk_label_set_text(title_, top ? top->title().c_str() : "");
    gtk_widget_set_visible(GTK_WIDGET(back_), children_.size() > 1);
}

std::shared_ptr<platform::Screen> GtkNavigationController::topViewController() const {
    return children_.empty() ? nullptr : children_.back();
}

std::vector<std::shared_ptr<GtkScreen>> GtkNavigationController::showingChildren() const {
    if (children_.empty()) return {};
    return {children_.back()};
}

void GtkNavigationController::pushViewController(std::shared_ptr<platform::Screen> screen, bool animated) {
    auto graph = graph_.lock();
    auto pushed = std::dynamic_pointer_cast<GtkScreen>(screen);
    if (!graph || !pushed || isSelfOrParent(pushed.get()) || pushed->isAttached()) {
        log("GtkScreens: refused to push a screen that is already in the screen graph or of another family");
        return;
    }
    pushed->parent_ = std::static_pointer_cast<GtkScreen>(shared_from_this());
    children_.push_back(pushed);
    addPage(pushed, animated);
    graph->settle(animated, {});
}

std::shared_ptr<platform::Screen> GtkNavigationController::popViewController(bool animated) {
    auto graph = graph_.lock();
    if (!graph || children_.size() < 2) return nullptr;
    auto top = children_.back();
    children_.pop_back();
    top->parent_.reset();
    showTop(animated);
    if (stack_) gtk_stack_remove(stack_, top->view_->widget());
    graph->settle(animated, {});
    return top;
}

// ---- alerts -----------------------------------------------------------------

GtkAlert::GtkAlert(std::weak_ptr<GtkScreenGraph> graph, std::string title, std::string message)
    : GtkScreen(std::move(graph), nullptr), message_(std::move(message)) {
    setTitle(std::move(title));
}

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
    GtkWidget* body = gtk_label_new(message_.c_str());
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
    for (std::size_t i = 0; i < actions_.size(); ++i) addButton(i);
}

void GtkAlert::addAction(Action action) {
    actions_.push_back(std::move(action));
    if (buttonRow_) addButton(actions_.size() - 1);
}

void GtkAlert::addButton(std::size_t index) {
    const auto& action = actions_[index];
    GtkWidget* button = gtk_button_new_with_label(action.title.c_str());
    gtk_widget_set_hexpand(button, TRUE);
    if (action.style == ActionStyle::destructive) gtk_widget_add_css_class(button, "destructive-action");
    if (action.style == ActionStyle::defaultStyle) gtk_widget_add_css_class(button, "suggested-action");
    g_object_set_data(G_OBJECT(button), "tavrin-action", GSIZE_TO_POINTER(index));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
        static_cast<GtkAlert*>(data)->choose(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(b), "tavrin-action")));
    }), this);
    gtk_box_append(buttonRow_, button);
    buttons_.push_back(GTK_BUTTON(button));
}

void GtkAlert::choose(std::size_t index) {
    auto graph = graph_.lock();
    auto presenter = presenter_.lock();
    if (!graph || !presenter || index >= actions_.size()) return;
    // Keep the handler and this alert: dismissing may release both.
    auto self = shared_from_this();
    auto handler = actions_[index].handler;
    presenter->removePresentedChain();
    graph->settle(true, {});
    if (handler) handler();
}

void GtkAlert::presentationSize(GtkWindow*, int* width, int* height) const {
    *width = 360;
    *height = -1;  // as tall as its content
}

// ---- scenes and windows -----------------------------------------------------

std::vector<std::shared_ptr<GtkScreenWindow>> GtkScreenGraph::allWindows() {
    std::erase_if(windows, [](const auto& entry) { return entry.second->window_ == nullptr; });
    std::vector<std::shared_ptr<GtkScreenWindow>> out;
    for (GtkWindow* w : appWindows()) {
        auto& entry = windows[w];
        if (!entry) entry = std::make_shared<GtkScreenWindow>(weak_from_this(), w);
        if (!entry->root_) {
            // A window the host made: a plain screen stands for its content,
            // which stays as it is, so the SDK can present over it.
            auto root = std::make_shared<GtkScreen>(weak_from_this(), nullptr);
            const char* title = gtk_window_get_title(w);
            root->setTitle(title ? title : "window");
            root->rootOf_ = entry;
            entry->root_ = root;
            registry.push_back(root);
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

GtkScreenWindow::GtkScreenWindow(std::weak_ptr<GtkScreenGraph> graph, GtkWindow* window)
    : graph_(std::move(graph)), window_(window) {
    g_object_weak_ref(G_OBJECT(window_), +[](gpointer data, GObject*) {
        static_cast<GtkScreenWindow*>(data)->window_ = nullptr;
    }, this);
}

GtkScreenWindow::~GtkScreenWindow() {
    if (window_) g_object_weak_unref(G_OBJECT(window_), +[](gpointer data, GObject*) {
        static_cast<GtkScreenWindow*>(data)->window_ = nullptr;
    }, this);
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
    : graph_(std::make_shared<GtkScreenGraph>()) {
    graph_->mainQueue = std::move(mainQueue);
    graph_->application = application;
    graph_->scene = std::make_shared<GtkWindowScene>(graph_);
}

GtkScreens::~GtkScreens() = default;

std::vector<std::shared_ptr<platform::Scene>> GtkScreens::connectedScenes() const { return {graph_->scene}; }

std::vector<std::shared_ptr<platform::Window>> GtkScreens::windows() const { return graph_->scene->windows(); }

platform::Rect GtkScreens::mainScreenBounds() const { return GtkScreenGraph::screenBounds(); }

std::shared_ptr<platform::Screen> GtkScreens::makeScreen(std::shared_ptr<platform::ScreenDelegate> delegate) {
    auto screen = std::make_shared<GtkScreen>(graph_, std::move(delegate));
    graph_->registry.push_back(screen);
    return screen;
}

std::shared_ptr<platform::NavigationController> GtkScreens::makeNavigationController(
    std::shared_ptr<platform::Screen> root) {
    auto nav = std::make_shared<GtkNavigationController>(graph_, nullptr);
    nav->setTitle("navigation");
    graph_->registry.push_back(nav);
    if (auto screen = std::dynamic_pointer_cast<GtkScreen>(root); screen && !screen->isAttached()) {
        screen->parent_ = std::static_pointer_cast<GtkScreen>(nav);
        nav->children_.push_back(screen);
    } else if (root) {
        log("GtkScreens: refused a navigation root that is already in the screen graph");
    }
    return nav;
}

std::shared_ptr<platform::AlertController> GtkScreens::makeAlert(std::string title, std::string message) {
    auto alert = std::make_shared<GtkAlert>(graph_, std::move(title), std::move(message));
    alert->setModalPresentationStyle(ModalPresentationStyle::overFullScreen);
    alert->setModalInPresentation(true);
    graph_->registry.push_back(alert);
    return alert;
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
    graph_->windows[window] = entry;
    screen->ensureLoaded();
    entry->root_ = screen;
    screen->rootOf_ = entry;
    gtk_window_set_child(window, screen->view_->widget());
    screen->view_->setFrame({{0, 0}, {static_cast<double>(width), static_cast<double>(height)}});
    gtk_window_present(window);
    graph_->settle(false, {});
    return entry;
}

std::shared_ptr<platform::AlertController> GtkScreens::visibleAlert() const {
    std::shared_ptr<platform::AlertController> found;
    for (const auto& window : graph_->allWindows())
        for (auto s = window->root_; s; s = s->presented_)
            if (auto alert = std::dynamic_pointer_cast<platform::AlertController>(s)) found = alert;
    return found;
}

}  // namespace tavrin::gtk
