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

/// Decides one navigation of the session page. Returns at once; `decide`
/// runs exactly once, later, on the main queue: a hand-off link the OS can
/// open in its rewritten form is opened and cancelled when the OS took it
/// (allowed otherwise); a new-window navigation is handed to the OS unchanged
/// and cancelled, except a "file:" URL, which is only cancelled; everything
/// else is allowed. The rewrite runs on the global queue. `handedOff` (may be
/// empty) hears the rewrite of a hand-off the OS took, on the main queue
/// before `decide`.
void decideNavigationPolicy(platform::NavigationAction action,
                            std::shared_ptr<const CustomSchemeService> customSchemeService,
                            std::shared_ptr<const platform::Platform> platform, platform::PolicyDecisionHandler decide,
                            std::function<void(const CustomSchemeModel& handOff)> handedOff = {});

/// Whether a navigation that failed before it committed ends the session:
/// any error of the URL-loading domain does, whatever its code.
bool closesSessionOnProvisionalFailure(const Error& error);

/// True when the URL's path extension, in any letter case, is "pdf".
bool isDownloadURL(std::string_view url);

}  // namespace tavrin
