#include "platform/gtk/WebKitConfiguration.hpp"

#include <tavrin/Log.hpp>

#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include <exception>

namespace tavrin::gtk {

namespace {

// Relaxing document.domain would let a sibling subdomain's page into a
// document's window, its handlers and the answers it gets. The setter does
// nothing, as in browsers that key agents by origin; the getter stays. Run
// at the start of every document, before any of its scripts.
constexpr const char* kInertDocumentDomain = R"((function () {
  'use strict';
  const domain = Object.getOwnPropertyDescriptor(Document.prototype, 'domain');
  if (domain && domain.configurable) {
    Object.defineProperty(Document.prototype, 'domain', {
      get: domain.get, set: function (value) {}, enumerable: domain.enumerable, configurable: false,
    });
  }
})();)";

}  // namespace

WebKitConfiguration::WebKitConfiguration()
    : contentManager_(webkit_user_content_manager_new()),
      settings_(webkit_settings_new_with_settings("enable-developer-extras", FALSE,
                                                  "javascript-can-open-windows-automatically", FALSE, nullptr)) {
    setMediaTypesRequiringUserActionForPlayback(gesture_);
    // Every realm of every frame, those whose own scripts never run (a frame
    // sandboxed without "allow-scripts") included: a page can take the
    // setter from any realm it reaches and call it on its own document.
    WebKitUserScript* script = webkit_user_script_new(kInertDocumentDomain, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_, script);
    webkit_user_script_unref(script);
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
template <typename Call>
auto guarded(const platform::ScriptMessage& message, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& e) {
        log("WebKit: a script message handler for " + message.name + " threw: " + e.what());
    } catch (...) {
        log("WebKit: a script message handler for " + message.name + " threw");
    }
    return decltype(call())();
}

}  // namespace

std::shared_ptr<platform::ScriptMessageHandler> WebKitConfiguration::handlerFor(const std::string& name) const {
    for (const auto& r : registrations_)
        if (r->name == name) return r->handler.lock();
    return nullptr;
}

platform::ScriptMessage WebKitConfiguration::headerOf(const Post& post) {
    platform::ScriptMessage message{post.name, nullptr};
    message.isMainFrame = post.isMainFrame;
    message.origin = platform::originOf(post.origin);
    for (const auto& origin : post.ancestorOrigins) message.ancestorOrigins.push_back(platform::originOf(origin));
    // A frame whose ancestors the web process could not read has no top
    // document the bridge could trust.
    if (post.isMainFrame) message.topOrigin = message.origin;
    else if (!message.ancestorOrigins.empty()) message.topOrigin = message.ancestorOrigins.back();
    message.answers = post.answers;
    return message;
}

WebKitConfiguration::Receipt WebKitConfiguration::receive(const Post& post) const {
    auto handler = handlerFor(post.name);
    if (!handler) return Receipt::unheard;
    platform::ScriptMessage message = headerOf(post);
    // Who posted decides before anything of the body is read: a page the
    // handler refuses costs no parsing, however much it posts.
    if (!guarded(message, [&] { return handler->shouldReceiveScriptMessage(message); })) return Receipt::refused;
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
    guarded(message, [&] { handler->didReceiveScriptMessage(message); });
    return Receipt::delivered;
}

void WebKitConfiguration::dropped(const Post& post, std::size_t count,
                                  const std::optional<std::string>& reason) const {
    auto handler = handlerFor(post.name);
    if (!handler) return;
    const platform::ScriptMessage message = headerOf(post);
    guarded(message, [&] { handler->didDropScriptMessages(message, count, reason); });
}

}  // namespace tavrin::gtk
