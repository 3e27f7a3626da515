#pragma once

#include <tavrin/Error.hpp>

#include <glib.h>

namespace tavrin::gtk {

/// The engine's own domain, for failures that are not URL loading's (a
/// navigation the policy cancelled, a frame load interrupted by a policy
/// change): codes as WebKit gives them.
inline constexpr const char* kWebKitErrorDomain = "WebKitErrorDomain";

/// A failed load as the navigation delegate hears it: WebKit's network
/// errors, GIO's, the resolver's and TLS errors in "NSURLErrorDomain" with the
/// nearest phone code (cancelled -999, cannot connect -1004, host not found
/// -1003, timed out -1001, TLS -1200 / -1202, unsupported URL -1002, anything
/// else -1); WebKit's policy errors in kWebKitErrorDomain. The description is
/// the engine's message.
Error loadError(const GError* error);

/// A failed evaluation: "WKErrorDomain" 4 for a script that threw or did not
/// parse, 5 for a result that cannot be handed back, 1 otherwise.
Error scriptError(const GError* error);

}  // namespace tavrin::gtk
