#include "platform/sim/SimScreens.hpp"

#include <tavrin/Log.hpp>

#include <algorithm>
#include <cstdint>
#include <set>

namespace tavrin::sim {

using platform::ModalPresentationStyle;

namespace {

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

std::string quoted(const SimScreen& screen) { return "'" + screen.title() + "'"; }
const char* animation(bool animated) { return animated ? "animated" : "not animated"; }

bool isSheet(ModalPresentationStyle style) {
    return style == ModalPresentationStyle::pageSheet || style == ModalPresentationStyle::formSheet ||
           style == ModalPresentationStyle::automatic;
}

}  // namespace

/// What every part of one simulated app shares: the main queue, the scenes,
/// every screen made (weakly) and the journal. Screens reach it weakly, so a
/// screen that outlives its SimScreens simply stops reporting.
struct SimScreenGraph {
    std::shared_ptr<platform::Queue> mainQueue;
    std::vector<std::shared_ptr<SimScene>> scenes;
    std::vector<std::weak_ptr<SimScreen>> registry;
    std::vector<std::string> journal;
    /// Counts settle() calls, so a settle can tell that a delegate's call
    /// started another one.
    std::uint64_t rounds = 0;

    void note(std::string line) { journal.push_back(std::move(line)); }

    std::vector<std::shared_ptr<SimWindow>> allWindows() const {
        std::vector<std::shared_ptr<SimWindow>> out;
        for (const auto& scene : scenes)
            if (auto windowScene = std::dynamic_pointer_cast<SimWindowScene>(scene))
                for (const auto& w : windowScene->windows()) out.push_back(std::static_pointer_cast<SimWindow>(w));
        return out;
    }

    static void markShowing(const std::shared_ptr<SimScreen>& screen, std::set<const SimScreen*>& want) {
        want.insert(screen.get());
        for (const auto& child : screen->showingChildren()) markShowing(child, want);
    }

    /// Brings every screen's appearance in line with the graph: a screen shows
    /// when it is in a window's presented chain (or a showing child of such a
    /// screen) and no full-screen presentation above it covers it. Will-calls
    /// run now (disappearances first), did-calls and `completion` on a later
    /// main-queue turn.
    void settle(bool animated, platform::ScreenCompletion completion) {
        std::set<const SimScreen*> want;
        for (const auto& window : allWindows()) {
            if (!window->root_) continue;
            std::vector<std::shared_ptr<SimScreen>> chain;
            for (auto s = window->root_; s; s = s->presented_) chain.push_back(s);
            for (std::size_t i = 0; i < chain.size(); ++i) {
                const bool covered = std::any_of(chain.begin() + static_cast<std::ptrdiff_t>(i) + 1, chain.end(),
                                                 [](const auto& above) {
                                                     return above->presentedStyle_ == ModalPresentationStyle::fullScreen;
                                                 });
                if (!covered) markShowing(chain[i], want);
            }
        }

        std::vector<std::shared_ptr<SimScreen>> screens;
        std::erase_if(registry, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : registry)
            if (auto s = weak.lock()) screens.push_back(s);

        // A delegate may change the graph from a will-call or viewDidLoad; the
        // settle that change runs brings everything in line with the new
        // graph, and this one stops sending will-calls from its stale view.
        const auto round = ++rounds;
        const auto changed = [&] { return rounds != round; };
        std::vector<std::function<void()>> later;
        for (const auto& s : screens) {
            if (changed()) break;
            if (!s->onScreen_ || want.contains(s.get())) continue;
            s->onScreen_ = false;
            s->lifecycle_.push_back("viewWillDisappear");
            if (s->delegate_) s->delegate_->viewWillDisappear(animated);
            later.push_back([s, animated] {
                s->lifecycle_.push_back("viewDidDisappear");
                if (s->delegate_) s->delegate_->viewDidDisappear(animated);
            });
        }
        for (const auto& s : screens) {
            if (changed()) break;
            if (s->onScreen_ || !want.contains(s.get())) continue;
            s->ensureLoaded();
            if (changed()) break;
            s->onScreen_ = true;
            s->lifecycle_.push_back("viewWillAppear");
            if (s->delegate_) s->delegate_->viewWillAppear(animated);
            later.push_back([s, animated] {
                s->lifecycle_.push_back("viewDidAppear");
                if (s->delegate_) s->delegate_->viewDidAppear(animated);
            });
        }
        mainQueue->async([later = std::move(later), completion = std::move(completion)] {
            for (const auto& step : later) step();
            if (completion) completion();
        });
    }
};

// ---- views ------------------------------------------------------------------

platform::Point SimView::center() const {
    return {frame_.origin.x + frame_.size.width / 2, frame_.origin.y + frame_.size.height / 2};
}

void SimView::setCenter(platform::Point center) {
    frame_.origin = {center.x - frame_.size.width / 2, center.y - frame_.size.height / 2};
}

void SimView::addSubview(std::shared_ptr<platform::View> view) {
    auto sub = std::dynamic_pointer_cast<SimView>(view);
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
    sub->removeFromSuperview();
    sub->superview_ = weak_from_this();
    subviews_.push_back(std::move(sub));
}

void SimView::removeFromSuperview() {
    auto super = superview_.lock();
    if (!super) return;
    std::erase_if(super->subviews_, [this](const auto& v) { return v.get() == this; });
    superview_.reset();
}

std::vector<std::shared_ptr<platform::View>> SimView::subviews() const {
    return {subviews_.begin(), subviews_.end()};
}

SimBusyIndicator::SimBusyIndicator(Style style) : style_(style) { setHidden(true); }

void SimBusyIndicator::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void SimBusyIndicator::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

void SimBusyIndicator::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    if (hides && !animating_) setHidden(true);
}

// ---- screens ----------------------------------------------------------------

SimScreen::SimScreen(std::weak_ptr<SimScreenGraph> graph, std::shared_ptr<platform::ScreenDelegate> delegate)
    : graph_(std::move(graph)), delegate_(std::move(delegate)) {}

void SimScreen::ensureLoaded() {
    if (!view_) view_ = std::make_shared<SimView>();
    if (loaded_) return;
    loaded_ = true;
    lifecycle_.push_back("viewDidLoad");
    if (delegate_) delegate_->viewDidLoad();
}

std::shared_ptr<platform::View> SimScreen::view() {
    ensureLoaded();
    return view_;
}

std::shared_ptr<platform::Screen> SimScreen::presentingScreen() const {
    if (auto presenter = presenter_.lock()) return presenter;
    if (auto parent = parent_.lock()) return parent->presentingScreen();
    return nullptr;
}

std::vector<std::shared_ptr<platform::Screen>> SimScreen::childScreens() const {
    return {children_.begin(), children_.end()};
}

std::shared_ptr<platform::NavigationController> SimScreen::navigationController() const {
    for (auto at = std::const_pointer_cast<SimScreen>(shared_from_this()); at; at = at->parent_.lock())
        if (auto nav = std::dynamic_pointer_cast<platform::NavigationController>(at)) return nav;
    return nullptr;
}

bool SimScreen::isAttached() const { return !presenter_.expired() || !parent_.expired() || !window_.expired(); }

bool SimScreen::isInWindowHierarchy() const {
    if (!window_.expired()) return true;
    if (auto presenter = presenter_.lock()) return presenter->isInWindowHierarchy();
    if (auto parent = parent_.lock()) return parent->isInWindowHierarchy();
    return false;
}

std::shared_ptr<SimScreen> SimScreen::presentationContext() const {
    auto at = std::const_pointer_cast<SimScreen>(shared_from_this());
    while (auto parent = at->parent_.lock()) at = parent;
    return at;
}

bool SimScreen::isSelfOrParent(const SimScreen* other) const {
    for (auto at = std::const_pointer_cast<SimScreen>(shared_from_this()); at; at = at->parent_.lock())
        if (at.get() == other) return true;
    return false;
}

std::shared_ptr<platform::Screen> SimScreen::presentedScreen() const { return presentationContext()->presented_; }

void SimScreen::present(std::shared_ptr<platform::Screen> screen, bool animated,
                        platform::ScreenCompletion completion) {
    auto graph = graph_.lock();
    auto target = std::dynamic_pointer_cast<SimScreen>(screen);
    auto context = presentationContext();
    std::string refusal;
    if (!graph) refusal = "the app's screens are gone";
    else if (!target) refusal = "the screen is of another platform family";
    else if (isSelfOrParent(target.get())) refusal = "a screen cannot present itself";
    else if (context->presented_) refusal = "it is already presenting " + quoted(*context->presented_);
    else if (target->isAttached()) refusal = quoted(*target) + " is already in the screen graph";
    else if (!isInWindowHierarchy()) refusal = "its view is not in the window hierarchy";
    if (!refusal.empty()) {
        log("SimScreens: attempt to present " + (target ? quoted(*target) : std::string("a screen")) + " on " +
            quoted(*this) + " refused: " + refusal);
        return;
    }
    target->presentedStyle_ =
        target->style_ == ModalPresentationStyle::automatic ? ModalPresentationStyle::pageSheet : target->style_;
    context->presented_ = target;
    target->presenter_ = context;
    graph->note(std::string("present ") + styleName(target->presentedStyle_) + " " + quoted(*target) + " on " +
                quoted(*context) + " " + animation(animated));
    graph->settle(animated, std::move(completion));
}

void SimScreen::removePresentedChain(bool animated, const std::string& reason) {
    auto top = presented_;
    if (!top) return;
    presented_.reset();
    top->presenter_.reset();
    if (auto graph = graph_.lock()) graph->note(reason + " " + quoted(*top) + " " + animation(animated));
}

void SimScreen::dismiss(bool animated, platform::ScreenCompletion completion) {
    auto graph = graph_.lock();
    if (!graph) return;
    auto context = presentationContext();
    if (context->presented_) {
        context->removePresentedChain(animated, "dismiss");
    } else if (auto presenter = context->presenter_.lock()) {
        presenter->removePresentedChain(animated, "dismiss");
    }
    // Nothing to remove still completes, as the platform does.
    graph->settle(animated, std::move(completion));
}

void SimScreen::addChild(std::shared_ptr<platform::Screen> child) {
    auto sim = std::dynamic_pointer_cast<SimScreen>(child);
    if (!sim || isSelfOrParent(sim.get()) || !sim->presenter_.expired() || !sim->window_.expired()) {
        log("SimScreens: refused to add a child screen that cannot be one");
        return;
    }
    sim->removeFromParent();
    sim->parent_ = weak_from_this();
    sim->movedToParent_ = false;
    children_.push_back(sim);
    if (auto graph = graph_.lock()) graph->settle(false, {});
}

void SimScreen::removeFromParent() {
    auto parent = parent_.lock();
    if (!parent) return;
    std::erase_if(parent->children_, [this](const auto& c) { return c.get() == this; });
    parent_.reset();
    movedToParent_ = false;
    if (auto graph = graph_.lock()) graph->settle(false, {});
}

void SimScreen::didMoveToParent(std::shared_ptr<platform::Screen> parent) {
    movedToParent_ = parent && parent == parent_.lock();
}

std::shared_ptr<platform::Screen> SimNavigationController::topViewController() const {
    return children_.empty() ? nullptr : children_.back();
}

std::vector<std::shared_ptr<SimScreen>> SimNavigationController::showingChildren() const {
    if (children_.empty()) return {};
    return {children_.back()};
}

void SimNavigationController::pushViewController(std::shared_ptr<platform::Screen> screen, bool animated) {
    auto graph = graph_.lock();
    auto sim = std::dynamic_pointer_cast<SimScreen>(screen);
    if (!graph || !sim || isSelfOrParent(sim.get()) || sim->isAttached()) {
        log("SimScreens: refused to push a screen that is already in the screen graph or of another family");
        return;
    }
    sim->parent_ = std::static_pointer_cast<SimScreen>(shared_from_this());
    sim->movedToParent_ = true;
    children_.push_back(sim);
    graph->note("push " + quoted(*sim) + " on " + quoted(*this) + " " + animation(animated));
    graph->settle(animated, {});
}

std::shared_ptr<platform::Screen> SimNavigationController::popViewController(bool animated) {
    auto graph = graph_.lock();
    if (!graph || children_.size() < 2) return nullptr;
    auto top = children_.back();
    children_.pop_back();
    top->parent_.reset();
    top->movedToParent_ = false;
    graph->note("pop " + quoted(*top) + " " + animation(animated));
    graph->settle(animated, {});
    return top;
}

SimAlert::SimAlert(std::weak_ptr<SimScreenGraph> graph, std::string title, std::string message)
    : SimScreen(std::move(graph), nullptr), message_(std::move(message)) {
    setTitle(std::move(title));
}

// ---- scenes and windows -----------------------------------------------------

std::vector<std::shared_ptr<platform::Window>> SimWindowScene::windows() const {
    return {windows_.begin(), windows_.end()};
}

void SimWindow::makeKey() {
    auto graph = graph_.lock();
    if (!graph) return;
    for (const auto& w : graph->allWindows()) w->key_ = false;
    key_ = true;
}

void SimWindow::setRootScreen(std::shared_ptr<platform::Screen> screen) {
    auto graph = graph_.lock();
    auto sim = std::dynamic_pointer_cast<SimScreen>(screen);
    if (!graph || (screen && (!sim || sim->isAttached()))) {
        log("SimScreens: refused to make a screen that is already in the screen graph a root");
        return;
    }
    if (root_) root_->window_.reset();
    root_ = sim;
    if (root_) {
        root_->window_ = weak_from_this();
        root_->view()->setFrame(bounds_);
    }
    graph->settle(false, {});
}

// ---- the application --------------------------------------------------------

SimScreens::SimScreens(std::shared_ptr<platform::Queue> mainQueue, platform::Rect mainScreenBounds)
    : graph_(std::make_shared<SimScreenGraph>()), bounds_(mainScreenBounds) {
    graph_->mainQueue = std::move(mainQueue);
}

SimScreens::~SimScreens() = default;

std::vector<std::shared_ptr<platform::Scene>> SimScreens::connectedScenes() const {
    return {graph_->scenes.begin(), graph_->scenes.end()};
}

std::vector<std::shared_ptr<platform::Window>> SimScreens::windows() const {
    auto all = graph_->allWindows();
    return {all.begin(), all.end()};
}

std::shared_ptr<platform::Screen> SimScreens::makeScreen(std::shared_ptr<platform::ScreenDelegate> delegate) {
    auto screen = std::make_shared<SimScreen>(graph_, std::move(delegate));
    graph_->registry.push_back(screen);
    return screen;
}

std::shared_ptr<platform::NavigationController> SimScreens::makeNavigationController(
    std::shared_ptr<platform::Screen> root) {
    auto nav = std::make_shared<SimNavigationController>(graph_, nullptr);
    nav->setTitle("navigation");
    graph_->registry.push_back(nav);
    if (auto sim = std::dynamic_pointer_cast<SimScreen>(root); sim && !sim->isAttached()) {
        sim->parent_ = std::static_pointer_cast<SimScreen>(nav);
        sim->movedToParent_ = true;
        nav->children_.push_back(sim);
    } else if (root) {
        log("SimScreens: refused a navigation root that is already in the screen graph");
    }
    return nav;
}

std::shared_ptr<platform::AlertController> SimScreens::makeAlert(std::string title, std::string message) {
    auto alert = std::make_shared<SimAlert>(graph_, std::move(title), std::move(message));
    // Dialogs are presented as alerts: never a sheet the user can swipe away.
    alert->setModalPresentationStyle(ModalPresentationStyle::overFullScreen);
    alert->setModalInPresentation(true);
    graph_->registry.push_back(alert);
    return alert;
}

std::shared_ptr<platform::View> SimScreens::makeView() { return std::make_shared<SimView>(); }

std::shared_ptr<platform::BusyIndicator> SimScreens::makeBusyIndicator(platform::BusyIndicator::Style style) {
    return std::make_shared<SimBusyIndicator>(style);
}

std::shared_ptr<SimWindowScene> SimScreens::addWindowScene(platform::Scene::ActivationState state) {
    auto scene = std::make_shared<SimWindowScene>(state);
    graph_->scenes.push_back(scene);
    return scene;
}

std::shared_ptr<SimScene> SimScreens::addPlainScene(platform::Scene::ActivationState state) {
    auto scene = std::make_shared<SimScene>(state);
    graph_->scenes.push_back(scene);
    return scene;
}

std::shared_ptr<SimWindow> SimScreens::addWindow(const std::shared_ptr<SimWindowScene>& scene) {
    auto window = std::make_shared<SimWindow>(graph_, bounds_);
    scene->windows_.push_back(window);
    return window;
}

void SimScreens::closeApp() {
    // Moved out first: screens released here may call back into the graph.
    auto scenes = std::move(graph_->scenes);
    graph_->scenes.clear();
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
    for (auto s = start; s; s = s->presentedScreen()) chain.push_back(s);
    return chain;
}

std::shared_ptr<platform::AlertController> SimScreens::visibleAlert() const {
    std::shared_ptr<platform::AlertController> found;
    for (const auto& window : graph_->allWindows())
        for (const auto& s : presentedChain(window->rootScreen()))
            if (auto alert = std::dynamic_pointer_cast<platform::AlertController>(s)) found = alert;
    return found;
}

std::vector<std::string> SimScreens::journal() const { return graph_->journal; }

bool SimScreens::tapAlertAction(const std::string& title) {
    auto alert = visibleAlert();
    if (!alert) return false;
    const auto& actions = alert->actions();
    auto it = std::find_if(actions.begin(), actions.end(), [&](const auto& a) { return a.title == title; });
    if (it == actions.end()) return false;
    // Keep the handler: dismissing may release the alert and its actions.
    auto handler = it->handler;
    auto sim = std::dynamic_pointer_cast<SimScreen>(alert);
    if (auto presenter = sim->presenter_.lock()) presenter->removePresentedChain(true, "dismiss");
    graph_->settle(true, {});
    if (handler) handler();
    return true;
}

bool SimScreens::pressExitControl(const std::shared_ptr<platform::Screen>& screen) {
    auto sim = std::dynamic_pointer_cast<SimScreen>(screen);
    if (!sim || !sim->showsExit_ || !sim->onScreen_) return false;
    if (sim->delegate_) sim->delegate_->exitControlPressed();
    return true;
}

bool SimScreens::swipeToDismiss(const std::shared_ptr<platform::Screen>& screen) {
    auto sim = std::dynamic_pointer_cast<SimScreen>(screen);
    if (!sim || !isSheet(sim->presentedStyle_) || sim->modalInPresentation_) return false;
    auto presenter = sim->presenter_.lock();
    if (!presenter) return false;
    presenter->removePresentedChain(true, "swipe");
    graph_->settle(true, {});
    return true;
}

}  // namespace tavrin::sim
