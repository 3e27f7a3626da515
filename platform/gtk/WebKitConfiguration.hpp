#pragma once

#include <tavrin/Export.h>

// What a WebKitGTK web view is made with: the content manager that gives the
// page its message handlers' names, and the engine settings.

#include <tavrin/platform/WebView.hpp>

#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::gtk {

/// The configuration: message handlers by name (the posts themselves come
/// through the bridge's extension) and the media flags.
class TAVRIN_API WebKitConfiguration final : public platform::WebViewConfiguration,
                                  public std::enable_shared_from_this<WebKitConfiguration> {
public:
    WebKitConfiguration();
    ~WebKitConfiguration() override;

    bool allowsInlineMediaPlayback() const override { return inline_; }
    void setAllowsInlineMediaPlayback(bool allows) override { inline_ = allows; }
    bool allowsAirPlayForMediaPlayback() const override { return airPlay_; }
    void setAllowsAirPlayForMediaPlayback(bool allows) override { airPlay_ = allows; }
    bool allowsPictureInPictureMediaPlayback() const override { return pictureInPicture_; }
    void setAllowsPictureInPictureMediaPlayback(bool allows) override { pictureInPicture_ = allows; }
    platform::MediaTypes mediaTypesRequiringUserActionForPlayback() const override { return gesture_; }
    void setMediaTypesRequiringUserActionForPlayback(platform::MediaTypes types) override;
    bool addScriptMessageHandler(std::weak_ptr<platform::ScriptMessageHandler> handler,
                                 const std::string& name) override;
    void removeScriptMessageHandler(const std::string& name) override;
    std::vector<std::string> scriptMessageHandlerNames() const override;

    WebKitUserContentManager* contentManager() const { return contentManager_; }
    /// The engine's settings these flags map to (no developer extras).
    WebKitSettings* settings() const { return settings_; }

    /// One post as the bridge's extension reports it.
    struct Post {
        std::string name;
        /// The body's JSON text.
        std::string_view json;
        bool isMainFrame = true;
        /// The posting document's origin as it serialises it ("null" when opaque).
        std::string_view origin;
        /// The origins of the frames that hold it, parent first.
        std::vector<std::string> ancestorOrigins;
        /// The body was over the extension's cap and stayed in the web process.
        bool bodyTooLarge = false;
    };
    /// Hands `post` to the handler registered under its name, with the
    /// origins written as the bridge compares them. A body over the cap is
    /// dropped with its message, with a console line. False when no live
    /// handler has the name.
    bool receive(const Post& post) const;

private:
    struct Registration {
        std::string name;
        std::weak_ptr<platform::ScriptMessageHandler> handler;
    };

    WebKitUserContentManager* contentManager_;
    WebKitSettings* settings_;
    std::vector<std::unique_ptr<Registration>> registrations_;
    bool inline_ = true;
    bool airPlay_ = true;
    bool pictureInPicture_ = true;
    platform::MediaTypes gesture_ = platform::MediaTypes::all;
};

}  // namespace tavrin::gtk
