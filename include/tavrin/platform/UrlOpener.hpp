#pragma once

#include <tavrin/Export.h>

#include <functional>
#include <string>

namespace tavrin::platform {

/// The desktop's (or phone's) registry of apps that handle URLs, by scheme.
class TAVRIN_API UrlOpener {
public:
    virtual ~UrlOpener() = default;

    /// Whether an installed app is registered to open `url`; false for a text
    /// that is no absolute URL. Answers without side effects, on the caller's
    /// thread.
    virtual bool canOpenURL(const std::string& url) = 0;

    /// Hands `url` to the app registered for it. `completion` (may be empty)
    /// learns whether an app took it; it runs on the caller's thread, possibly
    /// before open() returns.
    virtual void open(const std::string& url, std::function<void(bool opened)> completion) = 0;
};

}  // namespace tavrin::platform
