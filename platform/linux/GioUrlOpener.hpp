#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/UrlOpener.hpp>

namespace tavrin::linux_ {

/// URL handlers from the desktop's registry through GIO: the default
/// application for the "x-scheme-handler/<scheme>" content type (set in
/// mimeapps.list, offered by .desktop files). Opening starts that application
/// with the URL as an argument, without a shell.
class TAVRIN_API GioUrlOpener final : public platform::UrlOpener {
public:
    bool canOpenURL(const std::string& url) override;
    void open(const std::string& url, std::function<void(bool opened)> completion) override;
};

}  // namespace tavrin::linux_
