#pragma once

#include "model/CustomSchemeModel.hpp"

#include <tavrin/platform/Platform.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

/// The hand-off to the outside identity app (UAE PASS): a link for that app
/// is rewritten so that its success and failure URLs come back into the host
/// app as return links under the host's bundle identifier, and a return link
/// gives back the web URL with which the session's page continues. Holds no
/// mutable state; any thread.
class CustomSchemeService {
public:
    explicit CustomSchemeService(std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~CustomSchemeService() = default;

    /// The outside app's schemes: its own, and its staging environment's.
    static constexpr std::array<std::string_view, 2> kHandOffSchemes{"uaepass", "uaepassstg"};

    /// A navigation whose URL text starts with one of these is a hand-off candidate.
    const std::vector<std::string> allowedSchemesInWebview{kHandOffSchemes.begin(), kHandOffSchemes.end()};

    /// The rewrite of a hand-off link, or nothing when `url` is none (absent,
    /// no URL, another scheme, "successurl" or "failureurl" missing, a bundle
    /// identifier that cannot be a URL scheme). Pure apart from its console
    /// lines, so callers may run it on a worker queue.
    virtual std::optional<CustomSchemeModel> preprocessUri(const std::optional<std::string>& url) const;

    /// The URL a return link carries in its "url" item; the link itself when
    /// it has no such item (or one without a value); nothing when the link or
    /// the carried value is no URL.
    virtual std::optional<std::string> postProcessUri(const std::string& url) const;

    /// The host app's bundle identifier; empty when it has none.
    virtual std::string getPackageInfo() const;

    /// Whether `scheme` (in lower case) is one of kHandOffSchemes.
    static bool isHandOffScheme(std::string_view scheme) {
        return std::find(kHandOffSchemes.begin(), kHandOffSchemes.end(), scheme) != kHandOffSchemes.end();
    }

    /// The return link's encoding of a web URL: Unicode letters, marks and
    /// numbers stay, every other character becomes the percent-escapes of its
    /// UTF-8 bytes ("-", ".", "_" and "~" included).
    static std::string encodeReturnUrl(std::string_view url);

    /// The start of a return link: the bundle identifier in lower case as
    /// scheme and the path "/uaepass"; nothing when the identifier cannot be
    /// a URL scheme. Schemes are case-insensitive and desktops look their
    /// handlers up in lower case (GIO's x-scheme-handler/<scheme>), so a
    /// return link under "org.example.MyHost" would reach no handler.
    static std::optional<std::string> returnBase(const std::string& bundleIdentifier);

    /// Whether `link` is a return link of the app `bundleIdentifier`: the text
    /// before its first ":" (the whole text without one) is the identifier in
    /// any letter case. An empty identifier has no return links.
    static bool isReturnLinkOf(std::string_view link, std::string_view bundleIdentifier);

private:
    std::shared_ptr<const platform::Platform> platform_;
};

}  // namespace tavrin
