// The session bridge's side inside WebKit's web process. A page must not be
// able to say which frame or document it is: the UI process would have to
// trust the page's own word. WebKit's own script-message handlers tell the UI
// process nothing about the posting frame, and any frame can reach them; so
// when a frame's window object is made (before any of its scripts run) this
// hides window.webkit.messageHandlers in that frame behind handlers whose
// postMessage calls a native function bound to that frame. The function reads
// the frame's URI, whether it is the main frame and the top document's URI
// from WebKit, here, at the time of the post, and sends them with the post to
// the view. A frame of another origin cannot reach another frame's function
// (cross-origin windows are opaque), and what it passes is only the name and
// the body.
//
// Which names exist stays WebKit's: a name answers only while the view's
// content manager has a handler registered under it, so a page sees the same
// handlers it would see without this extension.

#include "platform/webkit-extension/BridgeProtocol.hpp"

#include <webkit/webkit-web-process-extension.h>

// The module's own GResource (glib-compile-resources, registered by hand when
// WebKit starts the module).
extern "C" {
GResource* tavrin_bridge_get_resource(void);
void tavrin_bridge_register_resource(void);
}

namespace {

constexpr const char* kInstallScriptPath = "/com/tavrin/verify/bridge/BridgeHandlers.js";

using namespace tavrin::webkit_bridge;

/// What a frame's native post function is bound to. Weak: the function lives
/// as long as the page's scripts keep it, which may be longer than the frame.
struct Binding {
    GWeakRef frame;
    GWeakRef page;
};

void freeBinding(gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    g_weak_ref_clear(&binding->frame);
    g_weak_ref_clear(&binding->page);
    delete binding;
}

void post(const char* name, const char* json, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
    if (frame && page && name && g_utf8_validate(name, -1, nullptr)) {
        if (!json || !g_utf8_validate(json, -1, nullptr)) json = "null";
        // The main frame's own document, not the page's URI: that one moves to
        // a navigation's target when it starts, while the old document still
        // shows and runs. (Deprecated for site isolation, which this engine's
        // pages do not use: every frame of a page lives in this process.)
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        WebKitFrame* top = webkit_web_page_get_main_frame(page);
        G_GNUC_END_IGNORE_DEPRECATIONS
        const char* uri = webkit_frame_get_uri(frame);
        const char* topUri = top ? webkit_frame_get_uri(top) : nullptr;
        auto text = [](const char* s) { return s && g_utf8_validate(s, -1, nullptr) ? s : ""; };
        GVariant* parameters = g_variant_new(kScriptMessageType, name, json, webkit_frame_is_main_frame(frame),
                                             text(uri), text(topUri));
        webkit_web_page_send_message_to_view(page, webkit_user_message_new(kScriptMessage, parameters), nullptr,
                                             nullptr, nullptr);
    }
    if (frame) g_object_unref(frame);
    if (page) g_object_unref(page);
}

/// The script that installs a frame's handlers around its native post
/// function (resources/BridgeHandlers.js, compiled into this module). Read
/// once; nothing when the module was built without it.
GBytes* installScript() {
    static GBytes* const script = [] {
        GError* error = nullptr;
        GBytes* bytes = g_resource_lookup_data(tavrin_bridge_get_resource(), kInstallScriptPath,
                                               G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
        if (!bytes) {
            g_warning("tavrin bridge: %s", error ? error->message : "the handlers' script is missing");
            g_clear_error(&error);
        }
        return bytes;
    }();
    return script;
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return;
    auto* binding = new Binding;
    g_weak_ref_init(&binding->frame, frame);
    g_weak_ref_init(&binding->page, page);
    JSCValue* native = jsc_value_new_function(context, nullptr, G_CALLBACK(post), binding, freeBinding, G_TYPE_NONE, 2,
                                              G_TYPE_STRING, G_TYPE_STRING);
    GBytes* script = installScript();
    gsize length = 0;
    const auto* text = script ? static_cast<const char*>(g_bytes_get_data(script, &length)) : nullptr;
    JSCValue* install = text ? jsc_context_evaluate(context, text, static_cast<gssize>(length)) : nullptr;
    if (install && jsc_value_is_function(install)) {
        // The namespace object holds the handlers, but the engine lets a DOM
        // object's script wrapper go when nothing keeps it, and makes a fresh
        // one (with the engine's own handlers) on the next use. The frame
        // keeps it until its next document (or its end).
        JSCValue* namespaceObject = jsc_value_function_call(install, JSC_TYPE_VALUE, native, G_TYPE_NONE);
        if (namespaceObject && jsc_value_is_object(namespaceObject))
            g_object_set_data_full(G_OBJECT(frame), "tavrin-bridge-namespace", namespaceObject, g_object_unref);
        else if (namespaceObject)
            g_object_unref(namespaceObject);
    }
    if (JSCException* exception = jsc_context_get_exception(context)) {
        g_warning("tavrin bridge: the handlers could not be installed: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
    if (install) g_object_unref(install);
    g_object_unref(native);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension*) {
    tavrin_bridge_register_resource();
    // Only the page's own world: the SDK's scripts and the page's run there.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                     nullptr);
}
