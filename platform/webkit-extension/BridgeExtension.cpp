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
// (one kept after its document went posts nothing), and an answer runs only
// in the main frame's window whose number it was posted under.
//
// When a window is made, the module reads, from its own world, the document's
// origin (`self.origin`: opaque, "null", for a sandboxed document whatever its
// URL) and the origins of every frame that holds it
// (`location.ancestorOrigins`), and sends them with each post to the view. A
// frame of another origin cannot reach another frame's function
// (cross-origin windows are opaque), and `document.domain` cannot make it
// same-origin: its setter does nothing here, as in browsers that key agents by
// origin. What a page passes is only the name and the body, and a body over
// the cap stays here.
//
// Every post that is not sent (a body over the cap, a handler whose document
// went, a document with too many posts waiting for the view, or one the view
// refused) is told to the view, which says so on its console: nothing is
// dropped in silence, and a flood costs the view a few small messages.
//
// Which names exist stays WebKit's: a name answers only while the view's
// content manager has a handler registered under it, so a page sees the same
// handlers it would see without this extension.

#include "platform/webkit-extension/BridgeProtocol.hpp"

#include <webkit/webkit-web-process-extension.h>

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

/// One window object of a frame, and so the document that shows in it (or,
/// once WebKit gave that window to the frame's next same-origin document,
/// that one): what its handlers are bound to. Shared by its native functions
/// (the page's scripts may keep them longer than the frame or the document
/// lives) and by the messages on their way to the view.
struct Document {
    GWeakRef frame;
    GWeakRef page;
    guint64 number = 0;
    bool isMainFrame = false;
    /// Its origin and its ancestors' (parent first), as it serialises them.
    std::string origin = "null";
    std::vector<std::string> ancestors;
    /// Messages sent to the view that it has not replied to yet, and what
    /// they count for against kMaxBytesWaiting.
    std::uint32_t waiting = 0;
    std::size_t waitingBytes = 0;
    /// The view refused its posts: nothing more of them is sent.
    bool refused = false;
    /// Posts dropped here while messages of the document were waiting, not
    /// told yet: how many and the name of the last, by Drop.
    struct Untold {
        std::uint32_t count = 0;
        std::string name;
    };
    std::array<Untold, 4> untold;

    Document(WebKitFrame* f, WebKitWebPage* p, guint64 n) : number(n), isMainFrame(webkit_frame_is_main_frame(f)) {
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

/// The number of the document whose window `frame` shows now (0: none the
/// module made).
guint64 currentNumber(WebKitFrame* frame) {
    Held<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, bridgeWorld()));
    if (!context) return 0;
    Held<JSCValue> global(jsc_context_get_global_object(context.get()));
    return numberOf(global.get());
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

void tell(WebKitWebPage* page, const DocumentRef& document, const char* name, std::uint32_t count, Drop why);

/// A message on its way to the view.
struct Waiting {
    DocumentRef document;
    std::size_t bytes = 0;
};

/// The view replied to one of `document`'s messages: room for more, and the
/// posts dropped meanwhile are told.
void replied(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
    const DocumentRef& document = waiting->document;
    GError* error = nullptr;
    if (WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error)) {
        if (const char* name = webkit_user_message_get_name(reply); name && std::strcmp(name, kRefused) == 0)
            document->refused = true;
        g_object_unref(reply);
    }
    g_clear_error(&error);
    --document->waiting;
    document->waitingBytes -= waiting->bytes;
    for (std::size_t why = 0; why < document->untold.size(); ++why) {
        auto& untold = document->untold[why];
        if (untold.count == 0) continue;
        const auto count = std::exchange(untold.count, 0);
        tell(WEBKIT_WEB_PAGE(source), document, untold.name.c_str(), count, static_cast<Drop>(why));
    }
}

/// Sends `message`, whose body has `bodyBytes`, to the view; it waits for the reply.
void send(WebKitWebPage* page, const DocumentRef& document, WebKitUserMessage* message, std::size_t bodyBytes) {
    const std::size_t bytes = bodyBytes + kMessageOverhead;
    ++document->waiting;
    document->waitingBytes += bytes;
    webkit_web_page_send_message_to_view(page, message, nullptr, replied, new Waiting{document, bytes});
}

/// Tells the view that `count` posts of `document` (the last to `name`) were dropped here.
void tell(WebKitWebPage* page, const DocumentRef& document, const char* name, std::uint32_t count, Drop why) {
    GVariant* parameters = g_variant_new("(suubs@as)", name, count, static_cast<std::uint32_t>(why),
                                         document->isMainFrame, document->origin.c_str(), ancestorsOf(*document));
    send(page, document, webkit_user_message_new(kDroppedMessages, parameters), 0);
}

/// A post that is not sent: told at once when nothing of its document is on
/// its way to the view, else counted and told, with the others dropped
/// meanwhile for the same reason, when the next reply comes. A flood costs
/// the view a few small messages per reply, and the count stays exact.
void drop(WebKitWebPage* page, const DocumentRef& document, const char* name, Drop why) {
    if (document->waiting == 0) return tell(page, document, name, 1, why);
    auto& untold = document->untold[why];
    ++untold.count;
    untold.name = name;
}

DocumentRef& documentOf(gpointer data) { return *static_cast<DocumentRef*>(data); }

void freeDocumentRef(gpointer data) { delete static_cast<DocumentRef*>(data); }

/// Why a post of `document` whose body has `bodyBytes` cannot be sent now,
/// if it cannot.
std::optional<Drop> refusal(const Document& document, WebKitFrame* frame, std::size_t bodyBytes) {
    // A handler kept past its document answers for nothing: the frame it was
    // made in shows another document now, perhaps of another origin.
    if (!frame || currentNumber(frame) != document.number) return dropDocumentGone;
    if (document.refused) return dropRefused;
    if (document.waitingBytes + bodyBytes + kMessageOverhead > kMaxBytesWaiting) return dropBacklog;
    return std::nullopt;
}

/// The page asks before it writes the body's JSON text: whether the post
/// would be sent. A post that would not is dropped (and told) here, before
/// the page does the work.
gboolean admit(const char* name, gpointer data) {
    const DocumentRef& document = documentOf(data);
    Held<WebKitFrame> frame(g_weak_ref_get(&document->frame));
    Held<WebKitWebPage> page(g_weak_ref_get(&document->page));
    if (!page || !isText(name)) return FALSE;
    if (auto why = refusal(*document, frame.get(), 0)) {
        drop(page.get(), document, name, *why);
        return FALSE;
    }
    return TRUE;
}

void post(const char* name, const char* json, gboolean tooLarge, gpointer data) {
    const DocumentRef& document = documentOf(data);
    Held<WebKitFrame> frame(g_weak_ref_get(&document->frame));
    Held<WebKitWebPage> page(g_weak_ref_get(&document->page));
    if (!page || !isText(name)) return;
    if (!isText(json)) json = "null";
    const std::size_t bytes = std::strlen(json);
    if (tooLarge || bytes > kMaxBodyBytes) return drop(page.get(), document, name, dropBodyTooLarge);
    // The page's own scripts ran while its text was written (toJSON).
    if (auto why = refusal(*document, frame.get(), bytes)) return drop(page.get(), document, name, *why);
    // The top document it posted under: its answers go there and nowhere else.
    Held<WebKitFrame> main(document->isMainFrame ? nullptr : mainFrameOf(page.get()));
    const guint64 top = document->isMainFrame ? document->number : main ? currentNumber(main.get()) : 0;
    GVariant* parameters =
        g_variant_new("(ssbs@as(tt))", name, json, document->isMainFrame, document->origin.c_str(),
                      ancestorsOf(*document), top ? processNonce() : guint64{0}, top);
    send(page.get(), document, webkit_user_message_new(kScriptMessage, parameters), bytes);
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

/// Installs the handlers of `document` in `frame`'s window of the page's world.
void install(WebKitFrame* frame, const DocumentRef& document) {
    Held<JSCContext> context(webkit_frame_get_js_context(frame));
    if (!context) return;
    Held<JSCValue> admitFunction(jsc_value_new_function(context.get(), nullptr, G_CALLBACK(admit),
                                                        new DocumentRef(document), freeDocumentRef, G_TYPE_BOOLEAN, 1,
                                                        G_TYPE_STRING));
    Held<JSCValue> postFunction(jsc_value_new_function(context.get(), nullptr, G_CALLBACK(post),
                                                       new DocumentRef(document), freeDocumentRef, G_TYPE_NONE, 3,
                                                       G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN));
    GBytes* script = installScript();
    gsize length = 0;
    const auto* text = script ? static_cast<const char*>(g_bytes_get_data(script, &length)) : nullptr;
    Held<JSCValue> installer(text ? jsc_context_evaluate(context.get(), text, static_cast<gssize>(length)) : nullptr);
    if (installer && jsc_value_is_function(installer.get())) {
        // The namespace object holds the handlers, but the engine lets a DOM
        // object's script wrapper go when nothing keeps it, and makes a fresh
        // one (with the engine's own handlers) on the next use. The frame
        // keeps it until its next window (or its end).
        JSCValue* namespaceObject =
            jsc_value_function_call(installer.get(), JSC_TYPE_VALUE, admitFunction.get(), JSC_TYPE_VALUE,
                                    postFunction.get(), G_TYPE_DOUBLE, static_cast<double>(kMaxBodyBytes), G_TYPE_NONE);
        if (namespaceObject && jsc_value_is_object(namespaceObject))
            g_object_set_data_full(G_OBJECT(frame), "tavrin-bridge-namespace", namespaceObject, g_object_unref);
        else {
            g_object_set_data(G_OBJECT(frame), "tavrin-bridge-namespace", nullptr);
            if (namespaceObject) g_object_unref(namespaceObject);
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
    install(frame, document);
}

// ---- answers ---------------------------------------------------------------------------------

/// An answer to run, and how it went.
struct Evaluation {
    WebKitFrame* frame = nullptr;
    const char* script = nullptr;
    AnswerOutcome outcome = answerEvaluated;
    std::optional<std::string> text;
};

/// Runs the answer in the page's world of its frame. The engine runs the
/// microtasks it queues (a promise it settles) as it returns, as after any
/// script it runs itself.
void evaluateInPage(Evaluation& evaluation) {
    Held<JSCContext> context(webkit_frame_get_js_context(evaluation.frame));
    if (!context) {
        evaluation.outcome = answerPageGone;
        return;
    }
    Held<JSCValue> value(jsc_context_evaluate(context.get(), evaluation.script, -1));
    if (JSCException* exception = jsc_context_get_exception(context.get())) {
        // As the engine writes a script's exception: "Error: message".
        evaluation.outcome = answerThrew;
        const char* name = jsc_exception_get_name(exception);
        const char* message = jsc_exception_get_message(exception);
        std::string text = isText(message) ? message : "";
        if (isText(name) && *name) text = std::string(name) + ": " + text;
        evaluation.text = std::move(text);
        jsc_context_clear_exception(context.get());
        return;
    }
    if (!value || jsc_value_is_undefined(value.get()) || jsc_value_is_null(value.get())) return;
    char* text = jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : jsc_value_to_json(value.get(), 0);
    if (!text) text = jsc_value_to_string(value.get());
    if (isText(text)) evaluation.text = text;
    g_free(text);
}

gboolean pageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::strcmp(name, kAnswer) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    Evaluation evaluation;
    evaluation.outcome = answerPageGone;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kAnswerType))) {
        guint64 nonce = 0, number = 0;
        const char* script = nullptr;
        g_variant_get(parameters, "((tt)&s)", &nonce, &number, &script);
        // The check and the run are one step of this thread: no navigation
        // can commit between them.
        Held<WebKitFrame> main(mainFrameOf(page));
        if (main && nonce == processNonce() && number != 0 && currentNumber(main.get()) == number) {
            evaluation.frame = main.get();
            evaluation.script = script;
            evaluation.outcome = answerEvaluated;
            evaluateInPage(evaluation);
        }
    }
    webkit_user_message_send_reply(
        message, webkit_user_message_new(kAnswered, g_variant_new(kAnsweredType, static_cast<std::uint32_t>(evaluation.outcome),
                                                                  evaluation.text.has_value(),
                                                                  evaluation.text.value_or("").c_str())));
    return TRUE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(pageMessage), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
    tavrin_bridge_register_resource();
    // Only the page's own world: the SDK's scripts and the page's run there.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                     nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
