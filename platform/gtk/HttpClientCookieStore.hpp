#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/WebView.hpp>

namespace tavrin::gtk {

/// The SDK's HTTP client keeps no cookies between requests: its store has
/// nothing to delete.
class TAVRIN_API HttpClientCookieStore final : public platform::HttpCookieStore {
public:
    void deleteAllCookies() override {}
};

}  // namespace tavrin::gtk
