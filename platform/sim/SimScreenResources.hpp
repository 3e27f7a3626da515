#pragma once

#include <tavrin/Export.h>

// The SDK's screen resources for the simulated screens: the storyboard
// "MainStoryboard" with its two scenes, each a screen with an exit control and
// one outlet view that fills the screen. Tests may take a storyboard or a
// scene away to see how the SDK copes.

#include "SimScreens.hpp"

#include <tavrin/platform/ScreenResources.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin::sim {

/// Make it with std::make_shared: its storyboards keep it alive.
class TAVRIN_API SimScreenResources final : public platform::ScreenResources,
                                 public std::enable_shared_from_this<SimScreenResources> {
public:
    explicit SimScreenResources(std::shared_ptr<SimScreens> screens);

    std::shared_ptr<platform::Storyboard> storyboard(const std::string& name) override;

    void removeStoryboard(const std::string& name);
    void removeScene(const std::string& storyboard, const std::string& identifier);
    /// "<storyboard>/<scene>" for every scene instantiated so far, in order.
    std::vector<std::string> instantiated() const;

private:
    class SimStoryboard;
    friend class SimStoryboard;

    std::shared_ptr<SimScreens> screens_;
    mutable std::mutex mutex_;
    /// Storyboard → scene identifier → outlet name.
    std::map<std::string, std::map<std::string, std::string>> storyboards_;
    std::vector<std::string> instantiated_;
};

}  // namespace tavrin::sim
