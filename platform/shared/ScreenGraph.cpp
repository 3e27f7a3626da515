/*
 * Implements the shared screen graph: screens link by presentation (presented_ and presenter_), by
 * containment (parent_ and children_) and as a window's root (window_), and a link that would form
 * a cycle, mix families or put an already attached screen a second place is refused with a console
 * line. Most changes end in ScreenGraph::settle, which works out from each window's root chain
 * which screens should show, sends the will-calls at once and queues the did-calls and the
 * completion on the main queue. A family hears each change through the graph's didPresent,
 * didRemove, didPush and didPop hooks before the settle, and through didSettle after it.
 * Presenting and dismissing act on the presentation context, the outermost parent, so a contained
 * child presents and dismisses on its container's behalf.
 */
#include "ScreenGraph.hpp"

#include <tavrin/Log.hpp>

#include <algorithm>
#include <functional>
#include <set>

namespace tavrin::shared {

using platform::ModalPresentationStyle;

namespace {

std::string quoted(const GraphScreen& screen) { return "'" + screen.title() + "'"; }

// Automatic counts as a sheet because present() stores it as pageSheet; a screen never presented
// still holds automatic here, but leavePresenter then finds no presenter and returns false.
bool isSheet(ModalPresentationStyle style) {
    return style == ModalPresentationStyle::pageSheet || style == ModalPresentationStyle::formSheet ||
           style == ModalPresentationStyle::automatic;
}

}  // namespace

// ---- screens ----------------------------------------------------------------

GraphScreen::GraphScreen(std::weak_ptr<ScreenGraph> graph, std::shared_ptr<platform::ScreenDelegate> delegate)
    : graph_(std::move(graph)), delegate_(std::move(delegate)) {
    // The family is copied once; when the graph is already gone it stays empty, and such a screen
    // matches only other empty-family screens in ofThisFamily.
    if (auto g = graph_.lock()) family_ = g->family();
}

GraphScreen::~GraphScreen() = default;

// Makes the view without viewDidLoad and keeps it, so later calls return the same view.
const std::shared_ptr<platform::View>& GraphScreen::ensureView() {
    if (!view_) view_ = makeView();
    return view_;
}

void GraphScreen::ensureLoaded() {
    ensureView();
    if (loaded_) return;
    // Set before the delegate runs, so a viewDidLoad that reads view() does not send viewDidLoad a
    // second time.
    loaded_ = true;
    willTell("viewDidLoad");
    if (delegate_) delegate_->viewDidLoad();
}

std::shared_ptr<platform::View> GraphScreen::view() {
    ensureLoaded();
    return view_;
}

std::shared_ptr<platform::Screen> GraphScreen::presentingScreen() const {
    if (auto presenter = presenter_.lock()) return presenter;
    // A child has no presenter of its own, so it reports the one its container has.
    if (auto parent = parent_.lock()) return parent->presentingScreen();
    return nullptr;
}

std::vector<std::shared_ptr<platform::Screen>> GraphScreen::childScreens() const {
    return {children_.begin(), children_.end()};
}

std::shared_ptr<platform::NavigationController> GraphScreen::navigationController() const {
    // Starts at the screen itself, so a navigation stack reports itself.
    for (auto at = std::const_pointer_cast<GraphScreen>(shared_from_this()); at; at = at->parent_.lock())
        if (auto nav = std::dynamic_pointer_cast<platform::NavigationController>(at)) return nav;
    return nullptr;
}

bool GraphScreen::isAttached() const { return !presenter_.expired() || !parent_.expired() || !window_.expired(); }

bool GraphScreen::isInWindowHierarchy() const {
    if (!window_.expired()) return true;
    if (auto presenter = presenter_.lock()) return presenter->isInWindowHierarchy();
    if (auto parent = parent_.lock()) return parent->isInWindowHierarchy();
    return false;
}

std::shared_ptr<GraphScreen> GraphScreen::presentationContext() const {
    // As on the platform, where a child's presentations go to the container
    // that fills the window.
    auto at = std::const_pointer_cast<GraphScreen>(shared_from_this());
    while (auto parent = at->parent_.lock()) at = parent;
    return at;
}

// Used to refuse cycles: adding or presenting this screen or any of its ancestors under it.
bool GraphScreen::isSelfOrParent(const GraphScreen* other) const {
    for (auto at = std::const_pointer_cast<GraphScreen>(shared_from_this()); at; at = at->parent_.lock())
        if (at.get() == other) return true;
    return false;
}

std::shared_ptr<GraphScreen> GraphScreen::ofThisFamily(const std::shared_ptr<platform::Screen>& screen) const {
    auto same = std::dynamic_pointer_cast<GraphScreen>(screen);
    // Both a GraphScreen and the same family string; a screen of another family yields nothing.
    return same && same->family_ == family_ ? same : nullptr;
}

// Read from the context, so a child reports what its outermost parent presents.
std::shared_ptr<platform::Screen> GraphScreen::presentedScreen() const { return presentationContext()->presented_; }

void GraphScreen::present(std::shared_ptr<platform::Screen> screen, bool animated,
                          platform::ScreenCompletion completion) {
    auto graph = graph_.lock();
    auto target = ofThisFamily(screen);
    auto context = presentationContext();
    // The first matching reason wins; for example a target that is already attached, presented on
    // a context that already presents, is logged as "already presenting" the context's screen.
    std::string refusal;
    if (!graph) refusal = "the app's screens are gone";
    else if (!target) refusal = "the screen is of another platform family";
    else if (isSelfOrParent(target.get())) refusal = "a screen cannot present itself";
    else if (context->presented_) refusal = "it is already presenting " + quoted(*context->presented_);
    else if (target->isAttached()) refusal = quoted(*target) + " is already in the screen graph";
    else if (!isInWindowHierarchy()) refusal = "its view is not in the window hierarchy";
    if (!refusal.empty()) {
        tavrin::log((family_.empty() ? std::string("Screens") : family_) + ": attempt to present " +
                    (target ? quoted(*target) : std::string("a screen")) + " on " + quoted(*this) +
                    " refused: " + refusal);
        return;
    }
    // Stored on the target so settle and dismissByUser read the resolved style, not automatic.
    target->presentedStyle_ =
        target->style_ == ModalPresentationStyle::automatic ? ModalPresentationStyle::pageSheet : target->style_;
    // The link is made on the context, not on this screen, when this one is a child.
    context->presented_ = target;
    target->presenter_ = context;
    graph->didPresent(*target, *context, animated);
    graph->settle(animated, std::move(completion));
}

void GraphScreen::removePresentedChain(bool animated, bool byUser) {
    // Only the top is unlinked; what it presents stays linked to it and leaves the window
    // hierarchy with it, so the next settle hides the whole chain.
    auto top = presented_;
    if (!top) return;
    presented_.reset();
    top->presenter_.reset();
    if (auto graph = graph_.lock()) graph->didRemove(*top, byUser, animated);
}

void GraphScreen::dismiss(bool animated, platform::ScreenCompletion completion) {
    auto graph = graph_.lock();
    if (!graph) return;
    auto context = presentationContext();
    // A context that presents something drops it; otherwise the context is itself the presented
    // one and leaves its presenter.
    if (context->presented_) {
        context->removePresentedChain(animated, false);
    } else if (auto presenter = context->presenter_.lock()) {
        presenter->removePresentedChain(animated, false);
    }
    // Nothing to remove still completes, as the platform does.
    graph->settle(animated, std::move(completion));
}

bool GraphScreen::leavePresenter(bool byUser) {
    auto graph = graph_.lock();
    auto presenter = presenter_.lock();
    if (!graph || !presenter) return false;
    // Always animated; byUser tells didRemove whether the user sent the screen away.
    presenter->removePresentedChain(true, byUser);
    graph->settle(true, {});
    return true;
}

bool GraphScreen::dismissByUser() {
    if (!isSheet(presentedStyle_) || modalInPresentation_) return false;
    return leavePresenter(true);
}

bool GraphScreen::pressExitControl() {
    // Only informs the delegate: nothing in the graph changes and no settle runs.
    if (!showsExit_ || !onScreen_) return false;
    if (delegate_) delegate_->exitControlPressed();
    return true;
}

void GraphScreen::addChild(std::shared_ptr<platform::Screen> child) {
    auto screen = ofThisFamily(child);
    // A presented screen or a window root is refused, but a screen that already has a parent is
    // moved here.
    if (!screen || isSelfOrParent(screen.get()) || !screen->presenter_.expired() || !screen->window_.expired()) {
        if (auto graph = graph_.lock()) graph->log("refused to add a child screen that cannot be one");
        return;
    }
    screen->removeFromParent();
    screen->parent_ = weak_from_this();
    // Stays false until the delegate's didMoveToParent names this parent.
    screen->movedToParent_ = false;
    children_.push_back(screen);
    if (auto graph = graph_.lock()) graph->settle(false, {});
}

void GraphScreen::removeFromParent() {
    auto parent = parent_.lock();
    if (!parent) return;
    // Matched by pointer identity, since the parent holds this screen by shared_ptr.
    std::erase_if(parent->children_, [this](const auto& c) { return c.get() == this; });
    parent_.reset();
    movedToParent_ = false;
    if (auto graph = graph_.lock()) graph->settle(false, {});
}

void GraphScreen::didMoveToParent(std::shared_ptr<platform::Screen> parent) {
    // False after a null parent or a parent that is no longer the current one.
    movedToParent_ = parent && parent == parent_.lock();
}

void GraphScreen::adoptStackRoot(const std::shared_ptr<platform::Screen>& root) {
    if (!root) return;
    auto screen = ofThisFamily(root);
    // Unlike addChild, any attached screen is refused, including one with a parent; no settle runs
    // here.
    if (!screen || screen->isAttached() || isSelfOrParent(screen.get())) {
        if (auto graph = graph_.lock()) graph->log("refused a navigation root that is already in the screen graph");
        return;
    }
    screen->parent_ = weak_from_this();
    screen->movedToParent_ = true;
    children_.push_back(screen);
}

void GraphScreen::pushChild(const std::shared_ptr<platform::Screen>& pushed, bool animated) {
    auto graph = graph_.lock();
    auto screen = ofThisFamily(pushed);
    if (!graph || !screen || isSelfOrParent(screen.get()) || screen->isAttached()) {
        if (graph) graph->log("refused to push a screen that is already in the screen graph or of another family");
        return;
    }
    screen->parent_ = weak_from_this();
    screen->movedToParent_ = true;
    children_.push_back(screen);
    graph->didPush(*this, *screen, animated);
    graph->settle(animated, {});
}

std::shared_ptr<platform::Screen> GraphScreen::popChild(bool animated) {
    auto graph = graph_.lock();
    // For example a stack holding only its root returns nothing and changes nothing.
    if (!graph || children_.size() < 2) return nullptr;  // the root stays
    auto top = children_.back();
    children_.pop_back();
    top->parent_.reset();
    top->movedToParent_ = false;
    graph->didPop(*this, *top, animated);
    graph->settle(animated, {});
    return top;
}

void GraphScreen::tell(const char* call, void (platform::ScreenDelegate::*method)(bool), bool animated) {
    willTell(call);
    if (delegate_) (delegate_.get()->*method)(animated);
}

// ---- windows ------------------------------------------------------------------

bool GraphWindow::setRoot(const std::shared_ptr<platform::Screen>& screen) {
    auto graph = graph_.lock();
    if (!graph) return false;
    std::shared_ptr<GraphScreen> root;
    if (screen) {
        root = std::dynamic_pointer_cast<GraphScreen>(screen);
        // A null screen clears the root; otherwise the screen must be an unattached screen of this
        // graph's family.
        if (!root || root->family_ != graph->family() || root->isAttached()) return false;
    }
    // The old root's back link is cleared first, so it no longer counts as attached or in a
    // window.
    if (root_) root_->window_.reset();
    root_ = std::move(root);
    if (root_) root_->window_ = weak_from_this();
    return true;
}

// ---- the graph ----------------------------------------------------------------

ScreenGraph::ScreenGraph(std::shared_ptr<platform::Queue> mainQueue, std::string family)
    : mainQueue_(std::move(mainQueue)), family_(std::move(family)) {}

ScreenGraph::~ScreenGraph() = default;

void ScreenGraph::log(const std::string& text) const { tavrin::log(family_ + ": " + text); }

namespace {

// Follows showingChildren, so under a stack only the top child and its own showing children are
// marked.
void markShowing(const std::shared_ptr<GraphScreen>& screen, std::set<const GraphScreen*>& want) {
    want.insert(screen.get());
    for (const auto& child : screen->showingChildren()) markShowing(child, want);
}

}  // namespace

void ScreenGraph::settle(bool animated, platform::ScreenCompletion completion) {
    std::set<const GraphScreen*> want;
    for (const auto& window : windows()) {
        if (!window->root()) continue;
        std::vector<std::shared_ptr<GraphScreen>> chain;
        for (auto s = window->root(); s; s = s->presented_) chain.push_back(s);
        for (std::size_t i = 0; i < chain.size(); ++i) {
            // For example with root, A (pageSheet) and B (fullScreen) in the chain, root and A are
            // covered and only B's subtree shows; overFullScreen, as used by alerts, covers
            // nothing.
            const bool covered =
                std::any_of(chain.begin() + static_cast<std::ptrdiff_t>(i) + 1, chain.end(), [](const auto& above) {
                    return above->presentedStyle_ == ModalPresentationStyle::fullScreen;
                });
            if (!covered) markShowing(chain[i], want);
        }
    }

    std::vector<std::shared_ptr<GraphScreen>> screens;
    // Screens freed since the last settle are dropped from the registry here.
    std::erase_if(registry_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : registry_)
        if (auto s = weak.lock()) screens.push_back(s);

    // A delegate may change the graph from a will-call or viewDidLoad; the
    // settle that change runs brings everything in line with the new graph,
    // and this one stops sending will-calls from its stale view.
    const auto round = ++rounds_;
    // Any settle started meanwhile bumps rounds_, so the comparison detects it.
    const auto changed = [&] { return rounds_ != round; };
    std::vector<std::function<void()>> later;
    for (const auto& s : screens) {
        if (changed()) break;
        // All disappearances are sent before any appearance.
        if (!s->onScreen_ || want.contains(s.get())) continue;
        s->onScreen_ = false;
        s->tell("viewWillDisappear", &platform::ScreenDelegate::viewWillDisappear, animated);
        later.push_back([s, animated] {
            s->tell("viewDidDisappear", &platform::ScreenDelegate::viewDidDisappear, animated);
        });
    }
    for (const auto& s : screens) {
        if (changed()) break;
        if (s->onScreen_ || !want.contains(s.get())) continue;
        s->ensureLoaded();
        // Checked again because ensureLoaded may have run a viewDidLoad that changed the graph.
        if (changed()) break;
        s->onScreen_ = true;
        s->tell("viewWillAppear", &platform::ScreenDelegate::viewWillAppear, animated);
        later.push_back(
            [s, animated] { s->tell("viewDidAppear", &platform::ScreenDelegate::viewDidAppear, animated); });
    }
    if (!changed()) didSettle(screens);
    // The did-calls queued so far still run even when the round was overtaken, pairing each
    // will-call already sent.
    mainQueue_->async([later = std::move(later), completion = std::move(completion)] {
        for (const auto& step : later) step();
        if (completion) completion();
    });
}

std::shared_ptr<GraphScreen> ScreenGraph::takePresented(GraphScreen& presenter) {
    auto top = std::move(presenter.presented_);
    // Reset explicitly, since a moved-from shared_ptr is only guaranteed empty by the standard,
    // and the presenter must show as presenting nothing.
    presenter.presented_.reset();
    if (top) top->presenter_.reset();
    return top;
}

std::shared_ptr<platform::AlertController> ScreenGraph::visibleAlert() {
    std::shared_ptr<platform::AlertController> found;
    for (const auto& window : windows())
        for (auto s = window->root(); s; s = s->presented_)
            if (auto alert = std::dynamic_pointer_cast<platform::AlertController>(s)) found = alert;
    return found;
}

}  // namespace tavrin::shared
