#pragma once

#include <string>

namespace tavrin {

/// An accepted hand-off to an outside identity app: the link as the page
/// navigated to it, its decoded return URLs, and the rewritten link that goes
/// to the OS. Never serialised.
struct CustomSchemeModel {
    std::string initialUri;
    std::string successLink;
    std::string failureLink;
    std::string appToAppUri;
    /// The scheme of the link as received ("uaepass" or "uaepassstg").
    std::string scheme;

    bool operator==(const CustomSchemeModel&) const = default;
};

}  // namespace tavrin
