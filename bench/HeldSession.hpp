#pragma once

// The session screen with its realtime connect held: the bootstrap stops
// where the channel would connect and the screen stays up with its web view,
// touching no network. A benchmark then shows the flow's own document in that
// web view (or loads it), and the bridge serves it.

#include "controller/WebViewController.hpp"

#include <memory>
#include <string>

namespace tavrin::bench {

class HeldSession final : public WebViewController {
public:
    static std::shared_ptr<HeldSession> make(std::shared_ptr<const platform::Platform> platform) {
        return std::shared_ptr<HeldSession>(new HeldSession(std::move(platform)));
    }
    void newLoadWebView(const std::string&) override {}

private:
    using WebViewController::WebViewController;
};

}  // namespace tavrin::bench
