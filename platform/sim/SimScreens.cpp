/*
 * Keeps a whole app's screen model in memory for tests. SimScreens owns one SimScreenGraph, which
 * holds the connected scenes in the order they were added plus a journal of text lines; window
 * scenes own their windows, and each window refers back to the graph weakly. Screens, navigation
 * controllers and alerts are all made through the graph's adopt(), and the graph's didPresent,
 * didRemove, didPush and didPop hooks each append one line to the journal. The test actions
 * (tapping an alert action, pressing an exit control, swiping) downcast to the Sim types and
 * return false for objects of another family. Views form a plain tree: parents hold their children
 * strongly, and children point to their parent weakly.
 */
#include "platform/sim/SimScreens.hpp"

#include <tavrin/Log.hpp>

#include <algorithm>

namespace tavrin::sim {

using platform::ModalPresentationStyle;

namespace {

// Gives the journal a name for each presentation style; "?" appears only for a value outside the
// listed enumerators.
const char* styleName(ModalPresentationStyle style) {
    switch (style) {
    case ModalPresentationStyle::automatic: return "automatic";
    case ModalPresentationStyle::fullScreen: return "fullScreen";
    case ModalPresentationStyle::overFullScreen: return "overFullScreen";
    case ModalPresentationStyle::pageSheet: return "pageSheet";
    case ModalPresentationStyle::formSheet: return "formSheet";
    }
    return "?";
}

// Wraps a screen's title in single quotes for the journal; a screen titled root gives 'root'.
std::string quoted(const shared::GraphScreen& screen) { return "'" + screen.title() + "'"; }
const char* animation(bool animated) { return animated ? "animated" : "not animated"; }

}  // namespace

/// The shared graph with the simulated app's scenes and the journal of what
/// changed.
class SimScreenGraph final : public shared::ScreenGraph {
public:
    explicit SimScreenGraph(std::shared_ptr<platform::Queue> mainQueue)
        : ScreenGraph(std::move(mainQueue), "SimScreens") {}

    std::vector<std::shared_ptr<SimScene>> scenes;
    std::vector<std::string> journal;

    // Only window scenes contribute windows. Their windows() rebuilds platform pointers from the
    // stored SimWindows, so the static cast gets the original type back.
    std::vector<std::shared_ptr<SimWindow>> allWindows() const {
        std::vector<std::shared_ptr<SimWindow>> out;
        for (const auto& scene : scenes)
            if (auto windowScene = std::dynamic_pointer_cast<SimWindowScene>(scene))
                for (const auto& w : windowScene->windows()) out.push_back(std::static_pointer_cast<SimWindow>(w));
        return out;
    }

    std::vector<std::shared_ptr<shared::GraphWindow>> windows() override {
        auto all = allWindows();
        return {all.begin(), all.end()};
    }

protected:
    // Example line: "present fullScreen 'a' on 'root' animated".
    void didPresent(shared::GraphScreen& screen, shared::GraphScreen& presenter, bool animated) override {
        journal.push_back(std::string("present ") + styleName(screen.presentedStyle()) + " " + quoted(screen) +
                          " on " + quoted(presenter) + " " + animation(animated));
    }
    // A removal by the user is logged as a swipe, any other as a dismiss; for example, "swipe
    // 'sheet' not animated".
    void didRemove(shared::GraphScreen& top, bool byUser, bool animated) override {
        journal.push_back((byUser ? "swipe " : "dismiss ") + quoted(top) + " " + animation(animated));
    }
    void didPush(shared::GraphScreen& stack, shared::GraphScreen& screen, bool animated) override {
        journal.push_back("push " + quoted(screen) + " on " + quoted(stack) + " " + animation(animated));
    }
    void didPop(shared::GraphScreen&, shared::GraphScreen& screen, bool animated) override {
        journal.push_back("pop " + quoted(screen) + " " + animation(animated));
    }
};

// ---- views ------------------------------------------------------------------

platform::Point SimView::center() const {
    // The center is the origin plus half the size: a frame at 10,20 of size 100x50 has its center
    // at 60,45.
    return {frame_.origin.x + frame_.size.width / 2, frame_.origin.y + frame_.size.height / 2};
}

void SimView::setCenter(platform::Point center) {
    // The size is kept and only the origin moves: a center of 60,45 with size 100x50 gives an
    // origin of 10,20.
    frame_.origin = {center.x - frame_.size.width / 2, center.y - frame_.size.height / 2};
}

void SimView::addSubview(std::shared_ptr<platform::View> view) {
    auto sub = std::dynamic_pointer_cast<SimView>(view);
    // A view of another family cannot join the tree; the call is logged and ignored.
    if (!sub) {
        log("SimScreens: refused to add a view of another platform family");
        return;
    }
    // A view cannot hold itself or one of its own ancestors.
    for (auto at = shared_from_this(); at; at = at->superview_.lock())
        if (at == sub) {
            log("SimScreens: refused to add a view to itself or to its own subview");
            return;
        }
    // Detaching from the old parent first keeps each view in at most one subviews list; adding a
    // view to its current parent again moves it to the end.
    sub->removeFromSuperview();
    sub->superview_ = weak_from_this();
    subviews_.push_back(std::move(sub));
}

void SimView::removeFromSuperview() {
    auto super = superview_.lock();
    if (!super) return;
    // Removes by identity from the parent's list, then drops the back pointer.
    std::erase_if(super->subviews_, [this](const auto& v) { return v.get() == this; });
    superview_.reset();
}

std::vector<std::shared_ptr<platform::View>> SimView::subviews() const {
    return {subviews_.begin(), subviews_.end()};
}

// The indicator starts out hidden and only appears once it starts animating.
SimBusyIndicator::SimBusyIndicator(Style style) : style_(style) { setHidden(true); }

void SimBusyIndicator::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void SimBusyIndicator::stopAnimating() {
    animating_ = false;
    // With hidesWhenStopped off, a stopped indicator stays visible.
    if (hidesWhenStopped_) setHidden(true);
}

void SimBusyIndicator::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    // Turning hiding on while stopped hides the indicator at once; turning it off does not make it
    // visible again.
    if (hides && !animating_) setHidden(true);
}

// ---- scenes and windows -----------------------------------------------------

std::vector<std::shared_ptr<platform::Window>> SimWindowScene::windows() const {
    return {windows_.begin(), windows_.end()};
}

SimWindow::SimWindow(std::weak_ptr<SimScreenGraph> graph, platform::Rect bounds)
    : GraphWindow(graph), simGraph_(std::move(graph)), bounds_(bounds) {}

void SimWindow::makeKey() {
    auto graph = simGraph_.lock();
    if (!graph) return;
    // Clears the key flag on every window of every scene before setting this one, so at most one
    // window is key. If the graph is gone, nothing changes.
    for (const auto& w : graph->allWindows()) w->key_ = false;
    key_ = true;
}

void SimWindow::setRootScreen(std::shared_ptr<platform::Screen> screen) {
    auto graph = simGraph_.lock();
    // When the graph is gone, setRoot is not called at all; in both cases the same line is logged
    // and the method returns early.
    if (!graph || !setRoot(screen)) {
        log("SimScreens: refused to make a screen that is already in the screen graph a root");
        return;
    }
    // The new root's view takes the window's bounds; with a null screen there is no root and
    // nothing to size.
    if (root()) root()->view()->setFrame(bounds_);
    graph->settle(false, {});
}

// ---- the application --------------------------------------------------------

SimScreens::SimScreens(std::shared_ptr<platform::Queue> mainQueue, platform::Rect mainScreenBounds)
    : graph_(std::make_shared<SimScreenGraph>(std::move(mainQueue))), bounds_(mainScreenBounds) {}

SimScreens::~SimScreens() = default;

std::vector<std::shared_ptr<platform::Scene>> SimScreens::connectedScenes() const {
    return {graph_->scenes.begin(), graph_->scenes.end()};
}

std::vector<std::shared_ptr<platform::Window>> SimScreens::windows() const {
    auto all = graph_->allWindows();
    return {all.begin(), all.end()};
}

std::shared_ptr<platform::Screen> SimScreens::makeScreen(std::shared_ptr<platform::ScreenDelegate> delegate) {
    // Every screen goes through adopt(), so the graph knows it from creation on.
    return graph_->adopt(std::make_shared<SimScreen>(graph_, std::move(delegate)));
}

std::shared_ptr<platform::NavigationController> SimScreens::makeNavigationController(
    std::shared_ptr<platform::Screen> root) {
    // The controller itself gets no delegate; the given root is placed into it afterwards.
    auto nav = graph_->adopt(std::make_shared<SimNavigationController>(graph_, nullptr));
    nav->adoptRoot(root);
    return nav;
}

std::shared_ptr<platform::AlertController> SimScreens::makeAlert(std::string title, std::string message) {
    return graph_->adopt(std::make_shared<SimAlert>(graph_, std::move(title), std::move(message)));
}

std::shared_ptr<platform::View> SimScreens::makeView() { return std::make_shared<SimView>(); }

std::shared_ptr<platform::BusyIndicator> SimScreens::makeBusyIndicator(platform::BusyIndicator::Style style) {
    return std::make_shared<SimBusyIndicator>(style);
}

std::shared_ptr<SimWindowScene> SimScreens::addWindowScene(platform::Scene::ActivationState state) {
    auto scene = std::make_shared<SimWindowScene>(state);
    // Scenes keep the order in which they were added; connectedScenes() and allWindows() follow
    // that order.
    graph_->scenes.push_back(scene);
    return scene;
}

std::shared_ptr<SimScene> SimScreens::addPlainScene(platform::Scene::ActivationState state) {
    auto scene = std::make_shared<SimScene>(state);
    graph_->scenes.push_back(scene);
    return scene;
}

std::shared_ptr<SimWindow> SimScreens::addWindow(const std::shared_ptr<SimWindowScene>& scene) {
    // Every window takes the main screen bounds given to SimScreens.
    auto window = std::make_shared<SimWindow>(graph_, bounds_);
    scene->windows_.push_back(window);
    return window;
}

void SimScreens::closeApp() {
    // Moved out first: screens released here may call back into the graph.
    auto scenes = std::move(graph_->scenes);
    // Leaves the graph's list definitely empty after the move, before any scene is released.
    graph_->scenes.clear();
    // The scenes, windows and screens are released here, while the graph already lists no scenes.
    scenes.clear();
}

std::shared_ptr<platform::Screen> SimScreens::setUpSingleWindowApp(const std::string& rootTitle) {
    auto scene = addWindowScene();
    auto window = addWindow(scene);
    auto root = makeScreen(nullptr);
    root->setTitle(rootTitle);
    window->setRootScreen(root);
    window->makeKey();
    return root;
}

std::vector<std::shared_ptr<platform::Screen>> SimScreens::presentedChain(
    const std::shared_ptr<platform::Screen>& start) {
    std::vector<std::shared_ptr<platform::Screen>> chain;
    // Follows presentedScreen() until it is null; a null start gives an empty chain.
    for (auto s = start; s; s = s->presentedScreen()) chain.push_back(s);
    return chain;
}

std::shared_ptr<platform::AlertController> SimScreens::visibleAlert() const { return graph_->visibleAlert(); }

std::vector<std::string> SimScreens::journal() const { return graph_->journal; }

bool SimScreens::tapAlertAction(const std::string& title) {
    auto alert = std::dynamic_pointer_cast<SimAlert>(visibleAlert());
    if (!alert) return false;
    const auto& actions = alert->actions();
    // Only the first action with a matching title can be chosen; choose() gets its index in the
    // action list.
    auto it = std::find_if(actions.begin(), actions.end(), [&](const auto& a) { return a.title == title; });
    return it != actions.end() && alert->choose(static_cast<std::size_t>(it - actions.begin()));
}

bool SimScreens::pressExitControl(const std::shared_ptr<platform::Screen>& screen) {
    // A screen of another family yields false without any further call.
    auto sim = std::dynamic_pointer_cast<SimScreen>(screen);
    return sim && sim->pressExitControl();
}

bool SimScreens::swipeToDismiss(const std::shared_ptr<platform::Screen>& screen) {
    auto sim = std::dynamic_pointer_cast<SimScreen>(screen);
    return sim && sim->dismissByUser();
}

}  // namespace tavrin::sim
