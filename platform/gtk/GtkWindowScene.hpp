/*
 * Declares the single window scene, which reads its windows from a screen graph it holds weakly.
 */
#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/Screens.hpp>

#include <memory>
#include <vector>

namespace tavrin::gtk {

class GtkScreenGraph;

/// The one window scene: the application's windows.
class TAVRIN_API GtkWindowScene final : public platform::WindowScene {
public:
    explicit GtkWindowScene(std::weak_ptr<GtkScreenGraph> graph) : graph_(std::move(graph)) {}
    ActivationState activationState() const override;
    std::vector<std::shared_ptr<platform::Window>> windows() const override;

private:
    // A weak reference: once the graph expires, the scene reports unattached and no windows.
    std::weak_ptr<GtkScreenGraph> graph_;
};

}  // namespace tavrin::gtk
