/*
 * Defines a GTK widget type, TavrinView, whose custom layout asks the GtkView stored on it under
 * kViewKey for its size and for the placement of its children. Each GtkView owns one such widget.
 * Subviews' widgets are its children and sit at their frames, and an optional fill child lies
 * below them across the whole view. Frame changes queue a resize and an allocation, and GTK later
 * calls back into measure and allocate.
 */
#include "platform/gtk/GtkView.hpp"

#include "platform/gtk/GtkWidgetSupport.hpp"

#include <tavrin/Log.hpp>

#include <algorithm>
#include <cmath>

// A widget that lays its children out at their views' frames.
struct TavrinView {
    // GObject requires the parent instance as the first member.
    GtkWidget parent_instance;
};
struct TavrinViewClass {
    GtkWidgetClass parent_class;
};
G_DEFINE_FINAL_TYPE(TavrinView, tavrin_view, GTK_TYPE_WIDGET)

namespace tavrin::gtk {

namespace {

constexpr const char* kViewKey = "tavrin-view";

// Returns null once the GtkView's destructor has cleared the key.
GtkView* viewOf(GtkWidget* widget) { return static_cast<GtkView*>(g_object_get_data(G_OBJECT(widget), kViewKey)); }

void measureView(GtkWidget* widget, GtkOrientation orientation, int forSize, int* minimum, int* natural,
                 int* minimumBaseline, int* naturalBaseline) {
    *minimumBaseline = *naturalBaseline = -1;
    *minimum = *natural = 0;
    // With no view attached, the widget asks for nothing: minimum and natural size 0, and no
    // baseline (-1).
    if (auto* view = viewOf(widget)) view->measure(orientation, forSize, minimum, natural);
}

void allocateView(GtkWidget* widget, int width, int height, int) {
    if (auto* view = viewOf(widget)) view->allocate(width, height);
}

}  // namespace

}  // namespace tavrin::gtk


// GTK widgets must unparent their children on dispose; the loop takes the first child until none
// is left.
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
    // Subviews placed beyond the view's bounds are clipped.
    gtk_widget_set_overflow(GTK_WIDGET(self), GTK_OVERFLOW_HIDDEN);
}

namespace tavrin::gtk {

// ref_sink turns the floating reference into one that this object owns, so the widget outlives any
// GTK parent that lets it go.
GtkView::GtkView() : widget_(GTK_WIDGET(g_object_ref_sink(g_object_new(tavrin_view_get_type(), nullptr)))) {
    g_object_set_data(G_OBJECT(widget_), kViewKey, this);
}

GtkView::~GtkView() {
    // The key is cleared first so that layout callbacks during teardown find no view to call into.
    g_object_set_data(G_OBJECT(widget_), kViewKey, nullptr);
    // The subviews' GtkView objects may live on elsewhere; only their widgets leave this one.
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
    // The superview places this widget, so it must reallocate for the new frame to take effect.
    if (auto super = superview_.lock()) gtk_widget_queue_allocate(super->widget_);
}

platform::Point GtkView::center() const {
    return {frame_.origin.x + frame_.size.width / 2, frame_.origin.y + frame_.size.height / 2};
}

void GtkView::setCenter(platform::Point center) {
    // Example: frame {{10,20},{100,50}} has center (60,45); moving the center to (0,0) gives
    // origin (-50,-25) with the same size.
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
    // Walks from this view up through its superviews; finding sub there means that adding it would
    // make a cycle.
    for (auto at = shared_from_this(); at; at = at->superview_.lock())
        if (at == sub) {
            log("GtkScreens: refused to add a view to itself or to its own subview");
            return;
        }
    // A widget with a GTK parent but no superview is placed by something other than a view, such
    // as a window or a stack.
    if (gtk_widget_get_parent(sub->widget_) && sub->superview_.expired()) {
        log("GtkScreens: refused to add a view that GTK already shows elsewhere");
        return;
    }
    // Detaching from any previous superview first turns adding into a move.
    sub->removeFromSuperview();
    sub->superview_ = weak_from_this();
    // gtk_widget_set_parent appends the widget as the last child, so later subviews draw above
    // earlier ones.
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
    // With no previous sibling, the child goes first and is drawn beneath every subview; the view
    // keeps only a plain pointer to it.
    gtk_widget_insert_after(child, widget_, nullptr);  // below the subviews
}

void GtkView::measure(GtkOrientation orientation, int forSize, int* minimum, int* natural) const {
    // The natural size is the frame size rounded up, so a width of 99.2 gives 100; the minimum
    // stays 0 unless a visible fill child raises it.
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
        // GTK requires a measure before size_allocate; the vertical pass measures for the given
        // width.
        gtk_widget_measure(fill_, GTK_ORIENTATION_HORIZONTAL, -1, &ignored, nullptr, nullptr, nullptr);
        gtk_widget_measure(fill_, GTK_ORIENTATION_VERTICAL, width, &ignored, nullptr, nullptr, nullptr);
        const GtkAllocation all{0, 0, width, height};
        gtk_widget_size_allocate(fill_, &all, -1);
    }
    for (const auto& sub : subviews_) {
        // Hidden subviews are skipped.
        if (!gtk_widget_should_layout(sub->widget_)) continue;
        int ignored = 0;
        gtk_widget_measure(sub->widget_, GTK_ORIENTATION_HORIZONTAL, -1, &ignored, nullptr, nullptr, nullptr);
        gtk_widget_measure(sub->widget_, GTK_ORIENTATION_VERTICAL, -1, &ignored, nullptr, nullptr, nullptr);
        const auto& f = sub->frame_;
        // Frames are rounded to whole pixels, so an origin x of 10.5 becomes 11 and 10.4 becomes
        // 10.
        const GtkAllocation all{static_cast<int>(std::lround(f.origin.x)), static_cast<int>(std::lround(f.origin.y)),
                                static_cast<int>(std::lround(f.size.width)), static_cast<int>(std::lround(f.size.height))};
        gtk_widget_size_allocate(sub->widget_, &all, -1);
    }
}

}  // namespace tavrin::gtk
