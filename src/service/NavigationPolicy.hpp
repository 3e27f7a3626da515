#pragma once

#include "service/CustomSchemeService.hpp"

#include <tavrin/Error.hpp>
#include <tavrin/platform/Platform.hpp>
#include <tavrin/platform/WebView.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

/// Whether the document that asks may hand the user to an outside identity app.
enum class HandOffs { allowed, refused };

/// Decides one navigation of the session page. Returns at once; `decide`
/// runs exactly once, later, on the main queue: a hand-off link the OS can
/// open in its rewritten form is opened and cancelled when the OS took it
/// (allowed otherwise); with hand-offs refused it is cancelled and nothing
/// opens. A new-window navigation is cancelled, and handed to the OS
/// unchanged only when it is a web link (the system browser) or a link of
/// the hand-off schemes that hand-offs allow; everything else is allowed. The
/// rewrite runs on the global queue. `handedOff`, when given, hears the
/// hand-off on the main queue once the OS reports that it opened the
/// rewritten link, before the decision. `refusalHint`, when given, ends the
/// console line of a refused hand-off (what would let the page hand off).
void decideNavigationPolicy(platform::NavigationAction action,
                            std::shared_ptr<const CustomSchemeService> customSchemeService,
                            std::shared_ptr<const platform::Platform> platform, platform::PolicyDecisionHandler decide,
                            std::function<void(const CustomSchemeModel&)> handedOff = {},
                            HandOffs handOffs = HandOffs::allowed, std::string refusalHint = {});

/// Whether a navigation that failed before it committed ends the session:
/// any error of the URL-loading domain does, whatever its code.
bool closesSessionOnProvisionalFailure(const Error& error);

/// True when the URL's path extension, in any letter case, is "pdf".
bool isDownloadURL(std::string_view url);

}  // namespace tavrin
