/*
 * Serves storyboards from a table that maps each storyboard name to scene identifiers, and each
 * identifier to one outlet name; a mutex guards the table. storyboard() only checks that the name
 * exists and returns a SimStoryboard that holds its owner strongly. Each instantiateScene call
 * looks the scene up again, so removing a storyboard or scene after the storyboard was handed out
 * still takes effect. The screen is built outside the lock: a black outlet view, plus a
 * SceneScreenDelegate that lays the outlet out on viewDidLoad and then passes every call on to the
 * controller.
 */
#include "platform/sim/SimScreenResources.hpp"

namespace tavrin::sim {
namespace {

/// Stands between a scene's screen and its controller: places the outlet
/// views into the root view when it loads, then hands every call on.
class SceneScreenDelegate final : public platform::ScreenDelegate {
public:
    SceneScreenDelegate(std::shared_ptr<platform::SceneController> controller,
                        std::map<std::string, std::shared_ptr<platform::View>> outlets, platform::Rect bounds)
        : controller_(std::move(controller)), outlets_(std::move(outlets)), bounds_(bounds) {}

    // The screen is held weakly, so the delegate does not keep its own screen alive. Before
    // attach, viewDidLoad lays nothing out but still reaches the controller.
    void attach(std::weak_ptr<platform::Screen> screen) { screen_ = std::move(screen); }

    void viewDidLoad() override {
        // If the screen is already gone, layout is skipped, but the controller below still hears
        // viewDidLoad.
        if (auto screen = screen_.lock()) {
            // A scene's view comes sized to the device's screen.
            auto root = screen->view();
            root->setFrame(bounds_);
            // Each outlet takes the root's bounds, not its frame. With bounds {0,0,390,844}, every
            // outlet sits at 0,0 with size 390x844 and fills the root.
            for (const auto& [name, view] : outlets_) {
                view->setFrame(root->bounds());
                root->addSubview(view);
            }
        }
        // The controller is called after the outlets are in place, so its viewDidLoad finds them
        // in the view tree.
        controller_->viewDidLoad();
    }
    void viewWillAppear(bool animated) override { controller_->viewWillAppear(animated); }
    void viewDidAppear(bool animated) override { controller_->viewDidAppear(animated); }
    void viewWillDisappear(bool animated) override { controller_->viewWillDisappear(animated); }
    void viewDidDisappear(bool animated) override { controller_->viewDidDisappear(animated); }
    void exitControlPressed() override { controller_->exitControlPressed(); }
    void windowWillClose() override { controller_->windowWillClose(); }

private:
    std::shared_ptr<platform::SceneController> controller_;
    std::map<std::string, std::shared_ptr<platform::View>> outlets_;
    platform::Rect bounds_;
    std::weak_ptr<platform::Screen> screen_;
};

}  // namespace

class SimScreenResources::SimStoryboard final : public platform::Storyboard {
public:
    SimStoryboard(std::shared_ptr<SimScreenResources> owner, std::string name)
        : owner_(std::move(owner)), name_(std::move(name)) {}

    std::shared_ptr<platform::Screen> instantiateScene(const std::string& identifier,
                                                       std::shared_ptr<platform::SceneController> controller) override {
        std::string outlet;
        {
            std::lock_guard lock(owner_->mutex_);
            auto board = owner_->storyboards_.find(name_);
            // The lookup happens at every instantiation, so a storyboard or scene removed after
            // this object was made yields nullptr here.
            if (board == owner_->storyboards_.end()) return nullptr;
            auto scene = board->second.find(identifier);
            if (scene == board->second.end()) return nullptr;
            outlet = scene->second;
            // The scene is recorded before the controller check, so a call with a null controller
            // still shows up in instantiated().
            owner_->instantiated_.push_back(name_ + "/" + identifier);
        }
        if (!controller) return nullptr;
        auto& screens = *owner_->screens_;
        platform::SceneConnections connections;
        // There is exactly one outlet, named by the table; for example, "appWeb" for
        // WebViewController.
        connections.outlets[outlet] = screens.makeView();
        connections.outlets[outlet]->setBackgroundColor(platform::Color::black());
        auto delegate = std::make_shared<SceneScreenDelegate>(controller, connections.outlets,
                                                              screens.mainScreenBounds());
        connections.screen = screens.makeScreen(delegate);
        // The delegate exists before the screen that takes it, so it can only learn its screen
        // afterwards.
        delegate->attach(connections.screen);
        connections.screen->setTitle(identifier);
        connections.screen->setShowsExitControl(true);
        // The controller receives the outlets and the screen before the caller gets the screen
        // back.
        controller->awakeFromScene(connections);
        return connections.screen;
    }

private:
    std::shared_ptr<SimScreenResources> owner_;
    std::string name_;
};

SimScreenResources::SimScreenResources(std::shared_ptr<SimScreens> screens) : screens_(std::move(screens)) {
    // The default table: one storyboard with two scenes, each mapped to the name of its single
    // outlet.
    storyboards_["MainStoryboard"] = {{"WebViewController", "appWeb"}, {"QRScannerController", "yourCameraView"}};
}

std::shared_ptr<platform::Storyboard> SimScreenResources::storyboard(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        if (!storyboards_.contains(name)) return nullptr;
    }
    // The storyboard keeps its bundle alive, as a loaded storyboard keeps its bundle.
    return std::make_shared<SimStoryboard>(shared_from_this(), name);
}

void SimScreenResources::removeStoryboard(const std::string& name) {
    std::lock_guard lock(mutex_);
    storyboards_.erase(name);
}

void SimScreenResources::removeScene(const std::string& storyboard, const std::string& identifier) {
    std::lock_guard lock(mutex_);
    if (auto board = storyboards_.find(storyboard); board != storyboards_.end()) board->second.erase(identifier);
}

std::vector<std::string> SimScreenResources::instantiated() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so callers never see the list while it changes.
    return instantiated_;
}

}  // namespace tavrin::sim
