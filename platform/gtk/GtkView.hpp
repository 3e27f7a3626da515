#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/Screens.hpp>

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace tavrin::gtk {

/// A view: a widget whose subviews sit at their frames. When GTK itself
/// places the widget (as a window's content or a stack page), the frame
/// follows the size GTK gives it.
class TAVRIN_API GtkView : public virtual platform::View, public std::enable_shared_from_this<GtkView> {
public:
    GtkView();
    ~GtkView() override;
    GtkView(const GtkView&) = delete;
    GtkView& operator=(const GtkView&) = delete;

    platform::Rect frame() const override { return frame_; }
    void setFrame(platform::Rect frame) override;
    platform::Rect bounds() const override { return {{0, 0}, frame_.size}; }
    platform::Point center() const override;
    void setCenter(platform::Point center) override;
    platform::Color backgroundColor() const override { return background_; }
    void setBackgroundColor(platform::Color color) override;
    bool isHidden() const override;
    void setHidden(bool hidden) override;
    void addSubview(std::shared_ptr<platform::View> view) override;
    void removeFromSuperview() override;
    std::shared_ptr<platform::View> superview() const override { return superview_.lock(); }
    std::vector<std::shared_ptr<platform::View>> subviews() const override;

    /// The view's widget (the view holds a reference).
    GtkWidget* widget() const { return widget_; }
    /// A widget that fills the view's bounds under its subviews (a spinner, a
    /// stack, a dialog's content); the view measures as it does. Nothing removes it.
    void setFillChild(GtkWidget* child);

    /// Called by the widget's layout.
    void allocate(int width, int height);
    void measure(GtkOrientation orientation, int forSize, int* minimum, int* natural) const;

private:
    GtkWidget* widget_;
    GtkWidget* fill_ = nullptr;
    GtkCssProvider* css_ = nullptr;
    platform::Rect frame_;
    platform::Color background_ = platform::Color::clear();
    std::weak_ptr<GtkView> superview_;
    std::vector<std::shared_ptr<GtkView>> subviews_;
};

}  // namespace tavrin::gtk
