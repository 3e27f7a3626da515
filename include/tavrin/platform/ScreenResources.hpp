#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/Screen.hpp>
#include <tavrin/platform/ScreenView.hpp>

#include <map>
#include <memory>
#include <string>

namespace tavrin::platform {

/// What a scene gives the controller it was instantiated for: its screen
/// (which owns the controller) and the views the scene names as outlets.
struct TAVRIN_API SceneConnections {
    std::shared_ptr<Screen> screen;
    /// By outlet name ("appWeb", "yourCameraView").
    std::map<std::string, std::shared_ptr<View>> outlets;
};

/// The SDK's own screen controllers. A scene hands a controller its screen
/// and outlets before the screen's view is first used (before viewDidLoad),
/// as a storyboard sets outlets; the scene's exit control reaches the
/// controller's ScreenDelegate::exitControlPressed.
class TAVRIN_API SceneController : public ScreenDelegate {
public:
    virtual void awakeFromScene(const SceneConnections& connections) = 0;
};

/// A set of scenes, each made by its identifier.
class TAVRIN_API Storyboard {
public:
    virtual ~Storyboard() = default;
    /// A new screen of the scene `identifier` run by `controller`, or nothing
    /// when the storyboard has no such scene. The controller has been awoken
    /// when this returns. Main thread.
    virtual std::shared_ptr<Screen> instantiateScene(const std::string& identifier,
                                                     std::shared_ptr<SceneController> controller) = 0;
};

/// The SDK's own resource bundle: the storyboards of its screens.
/// "MainStoryboard" holds the scenes "WebViewController" (outlet "appWeb",
/// the container of the session's web views) and "QRScannerController"
/// (outlet "yourCameraView", the camera picture); both show an exit control.
class TAVRIN_API ScreenResources {
public:
    virtual ~ScreenResources() = default;
    /// The storyboard `name`, or nothing when the bundle has none.
    virtual std::shared_ptr<Storyboard> storyboard(const std::string& name) = 0;
};

}  // namespace tavrin::platform
