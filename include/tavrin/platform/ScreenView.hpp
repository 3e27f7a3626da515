#pragma once

#include <tavrin/Export.h>

#include <memory>
#include <vector>

namespace tavrin::platform {

/// Points in the screen's coordinate space (not pixels).
struct TAVRIN_API Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct TAVRIN_API Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct TAVRIN_API Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;
};

/// An RGBA colour, each component in 0...1.
struct TAVRIN_API Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static constexpr Color clear() { return {0, 0, 0, 0}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color white() { return {1, 1, 1, 1}; }
    bool operator==(const Color&) const = default;
};

/// A rectangle of content inside a screen. Views form a tree: a view holds its
/// subviews, and a subview knows its superview without keeping it alive.
/// Main thread only, like everything of the screen model.
class TAVRIN_API View {
public:
    virtual ~View() = default;

    /// The frame in the superview's coordinates.
    virtual Rect frame() const = 0;
    virtual void setFrame(Rect frame) = 0;
    /// The view's own space: origin (0, 0) and the frame's size.
    virtual Rect bounds() const = 0;
    /// The frame's centre; setting it moves the frame and keeps its size.
    virtual Point center() const = 0;
    virtual void setCenter(Point center) = 0;

    virtual Color backgroundColor() const = 0;
    virtual void setBackgroundColor(Color color) = 0;
    virtual bool isHidden() const = 0;
    virtual void setHidden(bool hidden) = 0;

    /// Adds `view` on top of the subviews; a view that sits in another
    /// superview is taken out of it first. A view of another platform family
    /// or the view itself is refused (nothing changes).
    virtual void addSubview(std::shared_ptr<View> view) = 0;
    /// Takes the view out of its superview; nothing when it has none.
    virtual void removeFromSuperview() = 0;
    virtual std::shared_ptr<View> superview() const = 0;
    /// Back to front.
    virtual std::vector<std::shared_ptr<View>> subviews() const = 0;
};

/// The spinning busy indicator.
class TAVRIN_API BusyIndicator : public virtual View {
public:
    enum class Style { medium, large };

    virtual Style style() const = 0;
    virtual void startAnimating() = 0;
    virtual void stopAnimating() = 0;
    virtual bool isAnimating() const = 0;
    /// When true (the default), the indicator is hidden while it does not animate.
    virtual bool hidesWhenStopped() const = 0;
    virtual void setHidesWhenStopped(bool hides) = 0;
    virtual Color color() const = 0;
    virtual void setColor(Color color) = 0;
};

}  // namespace tavrin::platform
