// The session bridge's side inside WebKit's web process. A page must not be
// able to say which frame or document it is: the UI process would have to
// trust the page's own word. WebKit's own script-message handlers tell the UI
// process nothing about the posting frame, and any frame can reach them; so
// when a frame's window object is made (before any of its scripts run) this
// hides window.webkit.messageHandlers in that frame behind handlers whose
// postMessage calls a native function bound to that frame's document.
//
// A document is named by a number kept on its global object in a script
// world of the module's own ("tavrin-bridge"), which no page script can reach
// or change. That object lives and dies with the document's window: the
// back/forward cache gives a page back with it, and a frame whose first
// window WebKit keeps for its first same-origin document keeps it too. A
// handler posts only while its frame's current window carries its number
// (one kept after its document went posts nothing). The window also carries
// the document's identity in the page's world, where the page cannot change
// it: each post names the top document it was made under, and the view runs
// an answer in the main frame only while its window carries that identity.
// The same global object keeps the window's namespace object (and so the
// handlers) alive for the window's life.
//
// When a window is made, the module reads, from its own world, the document's
// origin (`self.origin`: opaque, "null", for a sandboxed document whatever its
// URL) and the origins of every frame that holds it
// (`location.ancestorOrigins`), and sends them with each post to the view. A
// frame of another origin cannot reach another frame's function
// (cross-origin windows are opaque), and `document.domain` cannot make it
// same-origin: the view's configuration makes its setter do nothing in every
// realm, as in browsers that key agents by origin. What a page passes is only
// the name and the body, and a body over the cap stays here.
//
// Posts go without a reply; the view acknowledges what it read of a
// document now and then, and a document may have only so much unacknowledged
// on its way (kMaxBytesWaiting). Every post that is not sent (a body over the
// cap, a handler whose document went, a document with too much on its way,
// or one the view refused) is counted and told to the view, which says so on
// its console: nothing is dropped in silence, and a flood costs the view a
// few small messages a second.
//
// Which names exist stays WebKit's: a name answers only while the view's
// content manager has a handler registered under it, so a page sees the same
// handlers it would see without this extension.

#include "platform/webkit-extension/BridgeProtocol.hpp"

#include <webkit/webkit-web-process-extension.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The module's own GResource (glib-compile-resources, registered by hand when
// WebKit starts the module).
extern "C" {
GResource* tavrin_bridge_get_resource(void);
void tavrin_bridge_register_resource(void);
}

namespace {

using namespace tavrin::webkit_bridge;

constexpr const char* kInstallScriptPath = "/com/tavrin/verify/bridge/BridgeHandlers.js";
/// The property of a window's global object, in the module's world, that
/// holds its document's number.
constexpr const char* kNumberProperty = "tavrinBridgeDocument";
/// The property of that object that keeps the window's namespace object
/// (window.webkit) of the page's world, and so the handlers on it.
constexpr const char* kNamespaceProperty = "tavrinBridgeNamespace";
/// What the module's world reads of a document: its origin, then its
/// ancestors' (parent first).
constexpr const char* kDocumentFacts = "[String(self.origin)].concat(Array.from(location.ancestorOrigins || []))";

/// The script world the extension reads documents from: the page's scripts
/// run in the default world and cannot reach or change this one's objects.
WebKitScriptWorld* bridgeWorld() {
    static WebKitScriptWorld* const world = webkit_script_world_new_with_name("tavrin-bridge");
    return world;
}

/// This process's half of every document identity.
guint64 processNonce() {
    static const guint64 nonce = [] {
        guint64 n = 0;
        while (n == 0) n = (static_cast<guint64>(g_random_int()) << 32) | g_random_int();
        return n;
    }();
    return nonce;
}

bool isText(const char* s) { return s && g_utf8_validate(s, -1, nullptr); }

/// The identity of this process's document `number` (kDocumentProperty).
std::string identityOf(guint64 number) {
    char text[48];
    g_snprintf(text, sizeof text, "%016" G_GINT64_MODIFIER "x-%" G_GUINT64_FORMAT, processNonce(), number);
    return text;
}

/// One window object of a frame, and so the document that shows in it (or,
/// once WebKit gave that window to the frame's next same-origin document,
/// that one): what its handlers are bound to. Shared by its native functions
/// (the page's scripts may keep them longer than the frame or the document
/// lives) and by the messages on their way to the view.
struct Document {
    GWeakRef frame;
    GWeakRef page;
    guint64 number = 0;
    /// The identity the page's world of its window carries (kDocumentProperty).
    std::string identity;
    bool isMainFrame = false;
    /// Its origin and its ancestors' (parent first), as it serialises them.
    std::string origin = "null";
    std::vector<std::string> ancestors;
    /// What its posts the view has not acknowledged count for against
    /// kMaxBytesWaiting.
    std::size_t unacknowledged = 0;
    /// The view refused its posts: nothing more of them is sent.
    bool refused = false;
    /// Whether its handlers may write a body at all: an object of the page's
    /// world that only they (and this) can reach, whose `open` is false
    /// while the document is refused or has no room. A flood then costs the
    /// page no JSON text it would write for nothing. Held weakly: a value
    /// held here would hold the page's global object, and with it the
    /// handlers that hold this.
    JSCWeakValue* gate = nullptr;
    /// Posts dropped here and not told yet: how many and the name of the
    /// last, by Drop; told together soon after (kTellAfter).
    struct Untold {
        std::uint32_t count = 0;
        std::string name;
    };
    std::array<Untold, 4> untold;
    guint telling = 0;

    Document(WebKitFrame* f, WebKitWebPage* p, guint64 n)
        : number(n), identity(identityOf(n)), isMainFrame(webkit_frame_is_main_frame(f)) {
        g_weak_ref_init(&frame, f);
        g_weak_ref_init(&page, p);
    }
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
};

using DocumentRef = std::shared_ptr<Document>;

/// Every document of this process by number, while something holds it.
std::unordered_map<guint64, std::weak_ptr<Document>>& documents() {
    // Never destroyed: page scripts may hold documents until the process ends.
    static auto* const all = new std::unordered_map<guint64, std::weak_ptr<Document>>;
    return *all;
}

Document::~Document() {
    documents().erase(number);
    if (telling) g_source_remove(telling);
    if (gate) g_object_unref(gate);
    g_weak_ref_clear(&frame);
    g_weak_ref_clear(&page);
}

/// A GObject reference that lets go at the end of its scope.
template <typename T>
struct Held {
    T* object;
    explicit Held(gpointer p) : object(static_cast<T*>(p)) {}
    ~Held() {
        if (object) g_object_unref(object);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    explicit operator bool() const { return object != nullptr; }
    T* get() const { return object; }
};

/// The document number a window's global object of the module's world
/// carries (0: none the module gave it).
guint64 numberOf(JSCValue* global) {
    Held<JSCValue> value(global ? jsc_value_object_get_property(global, kNumberProperty) : nullptr);
    if (!value || !jsc_value_is_number(value.get())) return 0;
    const double number = jsc_value_to_double(value.get());
    return number > 0 ? static_cast<guint64>(number) : 0;
}

/// The page's main frame, as the module last saw it make a window (the
/// engine keeps one main frame object for a page in a process).
constexpr const char* kMainFrameKey = "tavrin-bridge-main-frame";

void rememberMainFrame(WebKitWebPage* page, WebKitFrame* frame) {
    auto* ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(ref, frame);
    g_object_set_data_full(G_OBJECT(page), kMainFrameKey, ref, [](gpointer data) {
        g_weak_ref_clear(static_cast<GWeakRef*>(data));
        g_free(data);
    });
}

/// A reference to the main frame of `page`, or nothing.
gpointer mainFrameOf(WebKitWebPage* page) {
    auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(page), kMainFrameKey));
    return ref ? g_weak_ref_get(ref) : nullptr;
}

/// What a frame's window last was: the module world's context of it, kept
/// by the frame (so looking it up again finds it, and lets nothing go), and
/// its document's number. A context made and let go at every post would
/// have the engine collect garbage far more often.
struct Shown {
    JSCContext* context = nullptr;
    guint64 number = 0;
};

constexpr const char* kShownKey = "tavrin-bridge-shown";

/// The number of the document whose window `frame` shows now (0: none the
/// module made).
guint64 currentNumber(WebKitFrame* frame) {
    Held<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, bridgeWorld()));
    if (!context) return 0;
    auto* shown = static_cast<Shown*>(g_object_get_data(G_OBJECT(frame), kShownKey));
    if (shown && shown->context == context.get()) return shown->number;
    // Another window than last time (the back/forward cache gave a page back,
    // or the frame has a new one): read its number, and keep it.
    Held<JSCValue> global(jsc_context_get_global_object(context.get()));
    auto* now = new Shown{JSC_CONTEXT(g_object_ref(context.get())), numberOf(global.get())};
    g_object_set_data_full(G_OBJECT(frame), kShownKey, now, [](gpointer data) {
        auto* shown = static_cast<Shown*>(data);
        g_object_unref(shown->context);
        delete shown;
    });
    return now->number;
}

/// Reads `document`'s facts from the module's world of `frame`'s window.
void readFacts(Document& document, JSCContext* context) {
    Held<JSCValue> facts(jsc_context_evaluate(context, kDocumentFacts, -1));
    document.origin = "null";
    document.ancestors.clear();
    if (facts && jsc_value_is_array(facts.get())) {
        Held<JSCValue> length(jsc_value_object_get_property(facts.get(), "length"));
        const gint32 count = length ? jsc_value_to_int32(length.get()) : 0;
        for (gint32 i = 0; i < count; ++i) {
            Held<JSCValue> item(jsc_value_object_get_property_at_index(facts.get(), static_cast<guint>(i)));
            char* text = item ? jsc_value_to_string(item.get()) : nullptr;
            // An origin that is no text the view can read counts as opaque.
            std::string origin = isText(text) ? text : "null";
            g_free(text);
            if (i == 0) document.origin = std::move(origin);
            else document.ancestors.push_back(std::move(origin));
        }
    }
    if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
}

GVariant* ancestorsOf(const Document& document) {
    GVariantBuilder ancestors;
    g_variant_builder_init(&ancestors, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& ancestor : document.ancestors) g_variant_builder_add(&ancestors, "s", ancestor.c_str());
    return g_variant_builder_end(&ancestors);
}

/// Tells the view that `count` posts of `document` (the last to `name`) were
/// dropped here.
void tell(WebKitWebPage* page, const Document& document, const char* name, std::uint32_t count, Drop why) {
    GVariant* parameters = g_variant_new("(suubs@as)", name, count, static_cast<std::uint32_t>(why),
                                         document.isMainFrame, document.origin.c_str(), ancestorsOf(document));
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(kDroppedMessages, parameters), nullptr,
                                         nullptr, nullptr);
}

/// Tells what was dropped since the last time, one message for each reason.
gboolean tellUntold(gpointer data) {
    const DocumentRef& document = *static_cast<DocumentRef*>(data);
    document->telling = 0;
    Held<WebKitWebPage> page(g_weak_ref_get(&document->page));
    for (std::size_t why = 0; why < document->untold.size(); ++why) {
        auto& untold = document->untold[why];
        if (untold.count == 0) continue;
        const auto count = std::exchange(untold.count, 0);
        if (page) tell(page.get(), *document, untold.name.c_str(), count, static_cast<Drop>(why));
    }
    return G_SOURCE_REMOVE;
}

/// A post that is not sent: counted, and told with the others dropped within
/// kTellAfter, one message for each reason. A flood costs the view a few
/// small messages a second, and the count stays exact.
void drop(const DocumentRef& document, const char* name, Drop why) {
    auto& untold = document->untold[why];
    ++untold.count;
    untold.name = name;
    if (document->telling) return;
    document->telling = g_timeout_add_full(G_PRIORITY_DEFAULT, kTellAfterMs, tellUntold, new DocumentRef(document),
                                           [](gpointer data) { delete static_cast<DocumentRef*>(data); });
}

/// Opens or closes the handlers' gate: whether a post has any chance.
void setGate(Document& document) {
    const bool open = !document.refused && document.unacknowledged + kMessageOverhead <= kMaxBytesWaiting;
    Held<JSCValue> gate(document.gate ? jsc_weak_value_get_value(document.gate) : nullptr);
    if (!gate) return;
    Held<JSCValue> value(jsc_value_new_boolean(jsc_value_get_context(gate.get()), open));
    jsc_value_object_set_property(gate.get(), "open", value.get());
}

DocumentRef& documentOf(gpointer data) { return *static_cast<DocumentRef*>(data); }

void freeDocumentRef(gpointer data) { delete static_cast<DocumentRef*>(data); }

/// A post the handlers did not even write, its gate closed.
void dropped(const char* name, gpointer data) {
    const DocumentRef& document = documentOf(data);
    if (isText(name)) drop(document, name, document->refused ? dropRefused : dropBacklog);
}

void post(const char* name, const char* json, gboolean tooLarge, gpointer data) {
    const DocumentRef& document = documentOf(data);
    Held<WebKitFrame> frame(g_weak_ref_get(&document->frame));
    Held<WebKitWebPage> page(g_weak_ref_get(&document->page));
    if (!page || !isText(name)) return;
    // A handler kept past its document answers for nothing: the frame it was
    // made in shows another document now, perhaps of another origin.
    if (!frame || currentNumber(frame.get()) != document->number) return drop(document, name, dropDocumentGone);
    if (document->refused) return drop(document, name, dropRefused);
    if (!isText(json)) json = "null";
    const std::size_t bytes = std::strlen(json);
    if (tooLarge || bytes > kMaxBodyBytes) return drop(document, name, dropBodyTooLarge);
    const std::size_t counted = bytes + kMessageOverhead;
    if (document->unacknowledged + counted > kMaxBytesWaiting) return drop(document, name, dropBacklog);
    // The top document it posted under: its answers go there and nowhere else.
    std::string top;
    if (document->isMainFrame) {
        top = document->identity;
    } else if (Held<WebKitFrame> main(mainFrameOf(page.get())); main) {
        const auto known = documents().find(currentNumber(main.get()));
        if (auto shown = known != documents().end() ? known->second.lock() : nullptr) top = shown->identity;
    }
    GVariant* parameters =
        g_variant_new("(ssbs@asss)", name, json, document->isMainFrame, document->origin.c_str(),
                      ancestorsOf(*document), top.c_str(), document->identity.c_str());
    // No reply: the view acknowledges what it has read now and then
    // (kAcknowledged), which is all the count needs.
    document->unacknowledged += counted;
    webkit_web_page_send_message_to_view(page.get(), webkit_user_message_new(kScriptMessage, parameters), nullptr,
                                         nullptr, nullptr);
    if (document->unacknowledged + kMessageOverhead > kMaxBytesWaiting) setGate(*document);
}

/// The view's word on one document: it read this much of its posts, or it
/// refuses them.
gboolean pageMessage(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    const bool acknowledged = name && std::strcmp(name, kAcknowledged) == 0;
    const bool refused = name && std::strcmp(name, kRefused) == 0;
    if (!acknowledged && !refused) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kDocumentWordType))) return TRUE;
    const char* identity = nullptr;
    guint64 bytes = 0;
    g_variant_get(parameters, "(&st)", &identity, &bytes);
    // "<nonce>-<number>": only this process's own documents.
    const char* dash = std::strchr(identity, '-');
    const guint64 number = dash ? g_ascii_strtoull(dash + 1, nullptr, 10) : 0;
    if (identityOf(number) != identity) return TRUE;
    const auto known = documents().find(number);
    auto document = known != documents().end() ? known->second.lock() : nullptr;
    if (!document) return TRUE;
    if (refused) document->refused = true;
    else document->unacknowledged -= std::min<std::size_t>(document->unacknowledged, bytes);
    setGate(*document);
    return TRUE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(pageMessage), nullptr);
}

/// The script that installs a frame's handlers around its native functions
/// (resources/BridgeHandlers.js, compiled into this module). Read once;
/// nothing when the module was built without it.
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

/// Installs the handlers of `document` in `frame`'s window of the page's
/// world; `own` is the window's global object in the module's world.
void install(WebKitFrame* frame, const DocumentRef& document, JSCValue* own) {
    Held<JSCContext> context(webkit_frame_get_js_context(frame));
    if (!context) return;
    Held<JSCValue> droppedFunction(jsc_value_new_function(context.get(), nullptr, G_CALLBACK(dropped),
                                                          new DocumentRef(document), freeDocumentRef, G_TYPE_NONE, 1,
                                                          G_TYPE_STRING));
    Held<JSCValue> postFunction(jsc_value_new_function(context.get(), nullptr, G_CALLBACK(post),
                                                       new DocumentRef(document), freeDocumentRef, G_TYPE_NONE, 3,
                                                       G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN));
    // The identity answers are guarded by, before any of the page's scripts.
    Held<JSCValue> pageGlobal(jsc_context_get_global_object(context.get()));
    Held<JSCValue> identity(jsc_value_new_string(context.get(), document->identity.c_str()));
    if (pageGlobal)
        jsc_value_object_define_property_data(pageGlobal.get(), kDocumentProperty, static_cast<JSCValuePropertyFlags>(0),
                                              identity.get());
    GBytes* script = installScript();
    gsize length = 0;
    const auto* text = script ? static_cast<const char*>(g_bytes_get_data(script, &length)) : nullptr;
    Held<JSCValue> installer(text ? jsc_context_evaluate(context.get(), text, static_cast<gssize>(length)) : nullptr);
    if (installer && jsc_value_is_function(installer.get())) {
        // The namespace object holds the handlers, but the engine lets a DOM
        // object's script wrapper go when nothing refers to it (window.webkit
        // does not), and makes a fresh one, with the engine's own handlers,
        // on the next use: the back/forward cache would give a page back
        // without its handlers. The window's global object in the module's
        // world refers to it, for as long as the window lives.
        Held<JSCValue> installed(jsc_value_function_call(installer.get(), JSC_TYPE_VALUE, droppedFunction.get(),
                                                         JSC_TYPE_VALUE, postFunction.get(), G_TYPE_DOUBLE,
                                                         static_cast<double>(kMaxBodyBytes), G_TYPE_NONE));
        // [the namespace object, the gate]
        if (installed && jsc_value_is_array(installed.get())) {
            Held<JSCValue> namespaceObject(jsc_value_object_get_property_at_index(installed.get(), 0));
            if (namespaceObject && jsc_value_is_object(namespaceObject.get()))
                jsc_value_object_define_property_data(own, kNamespaceProperty, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                                      namespaceObject.get());
            Held<JSCValue> gate(jsc_value_object_get_property_at_index(installed.get(), 1));
            if (gate && jsc_value_is_object(gate.get())) document->gate = jsc_weak_value_new(gate.get());
        }
    }
    if (JSCException* exception = jsc_context_get_exception(context.get())) {
        g_warning("tavrin bridge: the handlers could not be installed: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(context.get());
    }
}

void windowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (webkit_frame_is_main_frame(frame)) rememberMainFrame(page, frame);
    Held<JSCContext> own(webkit_frame_get_js_context_for_script_world(frame, bridgeWorld()));
    if (!own) return;
    Held<JSCValue> global(jsc_context_get_global_object(own.get()));
    if (!global) return;
    if (const guint64 number = numberOf(global.get())) {
        // WebKit gave the window of the frame's first document (one a script
        // reached into before the frame's document came) to its same-origin
        // successor: the handlers on it stay, bound to this window. What the
        // document is, is read anew.
        const auto known = documents().find(number);
        if (auto document = known != documents().end() ? known->second.lock() : nullptr) {
            readFacts(*document, own.get());
            return;
        }
    }
    static guint64 last = 0;
    auto document = std::make_shared<Document>(frame, page, ++last);
    Held<JSCValue> number(jsc_value_new_number(own.get(), static_cast<double>(document->number)));
    jsc_value_object_define_property_data(global.get(), kNumberProperty, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          number.get());
    readFacts(*document, own.get());
    documents()[document->number] = document;
    install(frame, document, global.get());
    currentNumber(frame);  // the frame keeps this window now, and lets the one before go
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
    tavrin_bridge_register_resource();
    // Only the page's own world: the SDK's scripts and the page's run there.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                     nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
