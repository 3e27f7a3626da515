#include "platform/gtk/WebKitConfiguration.hpp"

#include "platform/webkit-extension/BridgeProtocol.hpp"

#include <tavrin/Log.hpp>

#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include <exception>

namespace tavrin::gtk {

WebKitConfiguration::WebKitConfiguration()
    : contentManager_(webkit_user_content_manager_new()),
      settings_(webkit_settings_new_with_settings("enable-developer-extras", FALSE,
                                                  "javascript-can-open-windows-automatically", FALSE, nullptr)) {
    setMediaTypesRequiringUserActionForPlayback(gesture_);
}

WebKitConfiguration::~WebKitConfiguration() {
    for (const auto& r : registrations_)
        webkit_user_content_manager_unregister_script_message_handler(contentManager_, r->name.c_str(), nullptr);
    g_object_unref(settings_);
    g_object_unref(contentManager_);
}

void WebKitConfiguration::setMediaTypesRequiringUserActionForPlayback(platform::MediaTypes types) {
    gesture_ = types;
    // The engine has one switch for every kind of media.
    webkit_settings_set_media_playback_requires_user_gesture(settings_, types != platform::MediaTypes::none);
}

bool WebKitConfiguration::addScriptMessageHandler(std::weak_ptr<platform::ScriptMessageHandler> handler,
                                                  const std::string& name) {
    for (const auto& r : registrations_)
        if (r->name == name) return false;
    // The engine's registration gives the page the name; the posts themselves
    // come through the bridge's extension, which says which frame posted.
    // The engine's own signal for them is left unheard: it cannot say.
    if (!webkit_user_content_manager_register_script_message_handler(contentManager_, name.c_str(), nullptr))
        return false;
    auto registration = std::make_unique<Registration>();
    registration->name = name;
    registration->handler = std::move(handler);
    registrations_.push_back(std::move(registration));
    return true;
}

void WebKitConfiguration::removeScriptMessageHandler(const std::string& name) {
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
        if ((*it)->name != name) continue;
        webkit_user_content_manager_unregister_script_message_handler(contentManager_, name.c_str(), nullptr);
        registrations_.erase(it);
        return;
    }
}

std::vector<std::string> WebKitConfiguration::scriptMessageHandlerNames() const {
    std::vector<std::string> names;
    for (const auto& r : registrations_) names.push_back(r->name);
    return names;
}

namespace {

/// Hands `message` to the handler registered under its name; a handler that
/// throws ends only this delivery.
void deliver(const std::shared_ptr<platform::ScriptMessageHandler>& handler, const platform::ScriptMessage& message) {
    try {
        handler->didReceiveScriptMessage(message);
    } catch (const std::exception& e) {
        log("WebKit: a script message handler for " + message.name + " threw: " + e.what());
    } catch (...) {
        log("WebKit: a script message handler for " + message.name + " threw");
    }
}

}  // namespace

bool WebKitConfiguration::receive(const Post& post) const {
    std::shared_ptr<platform::ScriptMessageHandler> handler;
    for (const auto& r : registrations_)
        if (r->name == post.name) handler = r->handler.lock();
    if (!handler) return false;
    platform::ScriptMessage message{post.name, nullptr};
    message.isMainFrame = post.isMainFrame;
    message.origin = platform::originOf(post.origin);
    for (const auto& origin : post.ancestorOrigins) message.ancestorOrigins.push_back(platform::originOf(origin));
    // A frame whose ancestors the web process could not read has no top
    // document the bridge could trust.
    if (post.isMainFrame) message.topOrigin = message.origin;
    else if (!message.ancestorOrigins.empty()) message.topOrigin = message.ancestorOrigins.back();
    if (post.bodyTooLarge) {
        log("WebKit: dropped the message \"" + post.name + "\" from " +
            (message.origin.empty() ? std::string("an unknown origin") : message.origin) + ": its body is over " +
            std::to_string(webkit_bridge::kMaxBodyBytes / 1024 / 1024) + " MiB");
        return true;
    }
    boost::system::error_code ec;
    auto body = boost::json::parse(post.json, ec);
    if (!ec) {
        message.body = std::move(body);
    } else if (ec == boost::json::error::too_deep) {
        log("WebKit: the body posted to \"" + post.name + "\" is nested deeper than " +
            std::to_string(boost::json::parse_options().max_depth) + " levels and arrives as null");
    } else {
        log("WebKit: the body posted to \"" + post.name + "\" could not be read (" + ec.message() +
            ") and arrives as null");
    }
    deliver(handler, message);
    return true;
}

}  // namespace tavrin::gtk
