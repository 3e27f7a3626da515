#pragma once

#include <tavrin/Export.h>

// The SDK's screen resources on GTK: the storyboard "MainStoryboard" is a
// GtkBuilder definition compiled into the library as a GResource. Each scene
// is a top-level object named by its identifier; the scene's outlet is the
// box of the same name, which receives a view of the GTK family. Main thread
// only.

#include "GtkScreens.hpp"

#include <tavrin/platform/ScreenResources.hpp>

#include <memory>
#include <string>

namespace tavrin::gtk {

class TAVRIN_API GtkScreenResources final : public platform::ScreenResources,
                                 public std::enable_shared_from_this<GtkScreenResources> {
public:
    explicit GtkScreenResources(std::shared_ptr<GtkScreens> screens);

    /// "MainStoryboard", or nothing for any other name.
    std::shared_ptr<platform::Storyboard> storyboard(const std::string& name) override;

    /// The resource path of the storyboard's GtkBuilder definition.
    static constexpr const char* kMainStoryboardPath = "/com/tavrin/verify/gtk/MainStoryboard.ui";

private:
    class BuilderStoryboard;
    std::shared_ptr<GtkScreens> screens_;
};

}  // namespace tavrin::gtk
