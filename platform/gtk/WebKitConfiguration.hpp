#pragma once

#include <tavrin/Export.h>

// What a WebKitGTK web view is made with: the content manager that gives the
// page its message handlers' names, and the engine settings.

#include <tavrin/platform/WebView.hpp>

#include <webkit/webkit.h>

#include <cstddef>
#include <memory>
#include <optional>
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
        /// Where its answers go.
        std::shared_ptr<platform::ScriptAnswers> answers;
    };
    /// What became of a post.
    enum class Receipt {
        /// No live handler has its name.
        unheard,
        /// Its handler took it.
        delivered,
        /// Its handler would not take it (its body was never read).
        refused,
    };
    /// Asks the handler registered under `post`'s name whether it takes the
    /// post (with the origins written as the bridge compares them); only then
    /// reads its body and hands it over.
    Receipt receive(const Post& post) const;
    /// Tells the handler registered under `post`'s name that the extension
    /// dropped `count` posts (the last: `post`, its body empty) for `reason`
    /// (nothing: that handler refused the document's posts before).
    void dropped(const Post& post, std::size_t count, const std::optional<std::string>& reason) const;

private:
    std::shared_ptr<platform::ScriptMessageHandler> handlerFor(const std::string& name) const;
    /// The message of `post` without its body.
    static platform::ScriptMessage headerOf(const Post& post);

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
