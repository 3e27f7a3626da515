// The session bridge's side inside WebKit's web process. A page must not be
// able to say which frame or document it is: the UI process would have to
// trust the page's own word. WebKit's own script-message handlers tell the UI
// process nothing about the posting frame, and any frame can reach them; so
// when a frame's window object is made (before any of its scripts run) this
// hides window.webkit.messageHandlers in that frame behind handlers whose
// postMessage calls a native function bound to that frame's document.
//
// At a document's first post the native function reads, here and from a
// script world of its own that no page script can reach or change, the document's
// origin (`self.origin`: opaque, "null", for a sandboxed document whatever
// its URL) and the origins of every frame that holds it
// (`location.ancestorOrigins`), and sends them with the post to the view. A
// function kept after its document went (a frame moved on to another page)
// posts nothing: what it was bound to is gone. A frame of another origin
// cannot reach another frame's function (cross-origin windows are opaque),
// and `document.domain` cannot make it same-origin: its setter does nothing
// here, as in browsers that key agents by origin. What a page passes is only
// the name and the body, and a body over the cap stays here.
//
// Which names exist stays WebKit's: a name answers only while the view's
// content manager has a handler registered under it, so a page sees the same
// handlers it would see without this extension.

#include "platform/webkit-extension/BridgeProtocol.hpp"

#include <webkit/webkit-web-process-extension.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The module's own GResource (glib-compile-resources, registered by hand when
// WebKit starts the module).
extern "C" {
GResource* tavrin_bridge_get_resource(void);
void tavrin_bridge_register_resource(void);
}

namespace {

constexpr const char* kInstallScriptPath = "/com/tavrin/verify/bridge/BridgeHandlers.js";
/// The frame's data key for the number of its current document.
constexpr const char* kDocumentKey = "tavrin-bridge-document";
/// What the bridge's own script world reads of the document that posts.
constexpr const char* kDocumentFacts = "[String(self.origin)].concat(Array.from(location.ancestorOrigins || []))";

using namespace tavrin::webkit_bridge;

/// What a frame's native post function is bound to. Weak: the function lives
/// as long as the page's scripts keep it, which may be longer than the frame
/// or its document.
struct Binding {
    GWeakRef frame;
    GWeakRef page;
    /// The document (window object) the function was made for.
    gsize document = 0;
};

void freeBinding(gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    g_weak_ref_clear(&binding->frame);
    g_weak_ref_clear(&binding->page);
    delete binding;
}

/// The script world the extension reads documents from: the page's scripts
/// run in the default world and cannot reach or change this one's objects.
WebKitScriptWorld* bridgeWorld() {
    static WebKitScriptWorld* const world = webkit_script_world_new_with_name("tavrin-bridge");
    return world;
}

bool isText(const char* s) { return s && g_utf8_validate(s, -1, nullptr); }

/// What the bridge's script world read of one document: its origin and its
/// ancestors' (parent first), as the document serialises them. Neither
/// changes while the document lives (document.domain leaves the origin as it
/// is), so a frame keeps them for its current document.
struct DocumentFacts {
    gsize document = 0;
    std::string origin;
    std::vector<std::string> ancestors;
};

constexpr const char* kFactsKey = "tavrin-bridge-facts";

void freeFacts(gpointer data) { delete static_cast<DocumentFacts*>(data); }

/// The facts of `frame`'s document number `document`, read once.
const DocumentFacts* readDocument(WebKitFrame* frame, gsize document) {
    if (auto* kept = static_cast<DocumentFacts*>(g_object_get_data(G_OBJECT(frame), kFactsKey));
        kept && kept->document == document)
        return kept;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, bridgeWorld());
    if (!context) return nullptr;
    JSCValue* facts = jsc_context_evaluate(context, kDocumentFacts, -1);
    auto read = std::make_unique<DocumentFacts>();
    read->document = document;
    gint32 count = 0;
    if (facts && jsc_value_is_array(facts)) {
        JSCValue* length = jsc_value_object_get_property(facts, "length");
        count = length ? jsc_value_to_int32(length) : 0;
        if (length) g_object_unref(length);
        for (gint32 i = 0; i < count; ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(facts, static_cast<guint>(i));
            char* text = item ? jsc_value_to_string(item) : nullptr;
            // An origin that is no text the view can read counts as opaque.
            std::string origin = isText(text) ? text : "null";
            if (i == 0) read->origin = std::move(origin);
            else read->ancestors.push_back(std::move(origin));
            g_free(text);
            if (item) g_object_unref(item);
        }
    }
    if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
    if (facts) g_object_unref(facts);
    g_object_unref(context);
    if (count == 0) return nullptr;
    auto* kept = read.release();
    g_object_set_data_full(G_OBJECT(frame), kFactsKey, kept, freeFacts);
    return kept;
}

void post(const char* name, const char* json, gboolean tooLarge, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
    // A handler kept past its document answers for nothing: the frame it was
    // made in shows another document now, perhaps of another origin.
    const bool current =
        frame && GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(frame), kDocumentKey)) == binding->document;
    if (current && page && isText(name)) {
        if (!isText(json)) json = "null";
        if (tooLarge || std::strlen(json) > kMaxBodyBytes) {
            tooLarge = TRUE;
            json = "";
        }
        if (const DocumentFacts* facts = readDocument(frame, binding->document)) {
            GVariantBuilder ancestors;
            g_variant_builder_init(&ancestors, G_VARIANT_TYPE_STRING_ARRAY);
            for (const auto& ancestor : facts->ancestors) g_variant_builder_add(&ancestors, "s", ancestor.c_str());
            GVariant* parameters = g_variant_new(kScriptMessageType, name, json, webkit_frame_is_main_frame(frame),
                                                 facts->origin.c_str(), &ancestors, tooLarge);
            webkit_web_page_send_message_to_view(page, webkit_user_message_new(kScriptMessage, parameters), nullptr,
                                                 nullptr, nullptr);
        }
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
    // Every window object is a new document of its frame: handlers of the one
    // before stop answering.
    static gsize documents = 0;
    const gsize document = ++documents;
    g_object_set_data(G_OBJECT(frame), kDocumentKey, GSIZE_TO_POINTER(document));

    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return;
    auto* binding = new Binding;
    g_weak_ref_init(&binding->frame, frame);
    g_weak_ref_init(&binding->page, page);
    binding->document = document;
    JSCValue* native = jsc_value_new_function(context, nullptr, G_CALLBACK(post), binding, freeBinding, G_TYPE_NONE, 3,
                                              G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN);
    GBytes* script = installScript();
    gsize length = 0;
    const auto* text = script ? static_cast<const char*>(g_bytes_get_data(script, &length)) : nullptr;
    JSCValue* install = text ? jsc_context_evaluate(context, text, static_cast<gssize>(length)) : nullptr;
    if (install && jsc_value_is_function(install)) {
        // The namespace object holds the handlers, but the engine lets a DOM
        // object's script wrapper go when nothing keeps it, and makes a fresh
        // one (with the engine's own handlers) on the next use. The frame
        // keeps it until its next document (or its end).
        JSCValue* namespaceObject = jsc_value_function_call(install, JSC_TYPE_VALUE, native, G_TYPE_DOUBLE,
                                                            static_cast<double>(kMaxBodyBytes), G_TYPE_NONE);
        if (namespaceObject && jsc_value_is_object(namespaceObject))
            g_object_set_data_full(G_OBJECT(frame), "tavrin-bridge-namespace", namespaceObject, g_object_unref);
        else {
            g_object_set_data(G_OBJECT(frame), "tavrin-bridge-namespace", nullptr);
            if (namespaceObject) g_object_unref(namespaceObject);
        }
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
