// The C interface: each entry converts its arguments and calls the facade.

#include <tavrin/tavrin.h>

#include "controller/session/SessionTrust.hpp"
#include "core/Json.hpp"
#include "realtime/WebSocketService.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/TavrinVerifyApp.hpp>

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tavrin {
namespace {

/// Lets host callbacks start only while the app is open, and lets release
/// wait for those already running on other threads (a deep link's outcome
/// comes on the HTTP client's thread): once release returns, no callback
/// runs and the host may free its `user_data`.
class CallbackGate {
public:
    template <class Call>
    void run(Call&& call) {
        {
            std::lock_guard lock(mutex_);
            if (!open_) return;
            running_.push_back(std::this_thread::get_id());
        }
        struct Leave {
            CallbackGate& gate;
            ~Leave() { gate.leave(); }
        } leave{*this};
        call();
    }

    /// Closes the gate and waits for the callbacks running on other threads;
    /// one running on this thread (a release from inside a callback) is not
    /// waited for.
    void close() {
        std::unique_lock lock(mutex_);
        open_ = false;
        const auto self = std::this_thread::get_id();
        const auto others = [&] {
            return std::count_if(running_.begin(), running_.end(), [&](auto id) { return id != self; });
        };
        if (const auto count = others(); count > 0)
            log("tavrin_app_release: waiting for " + std::to_string(count) + " running callback(s) to return");
        finished_.wait(lock, [&] { return others() == 0; });
    }

private:
    void leave() {
        {
            std::lock_guard lock(mutex_);
            running_.erase(std::find(running_.begin(), running_.end(), std::this_thread::get_id()));
        }
        finished_.notify_all();
    }

    std::mutex mutex_;
    bool open_ = true;
    std::condition_variable finished_;
    std::vector<std::thread::id> running_;
};

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

/// What a `tavrin_app` handle stands for.
struct CApp {
    std::shared_ptr<TavrinVerifyApp> facade;
    /// Shared with every host object made for this app; closed by release.
    std::shared_ptr<CallbackGate> gate = std::make_shared<CallbackGate>();
};

/// The apps the host holds. A handle is a number handed out once and never
/// again, not an address: a released handle, or any other pointer the host
/// passes, is found in no entry and refused, and can never stand for an app
/// made later at the same address.
class Apps {
public:
    tavrin_app* add(std::shared_ptr<CApp> app) {
        std::lock_guard lock(mutex_);
        const auto handle = next_;
        next_ += 2;
        live_.emplace(handle, std::move(app));
        ++unfinished_;
        return reinterpret_cast<tavrin_app*>(handle);
    }

    std::shared_ptr<CApp> find(const tavrin_app* handle) {
        std::lock_guard lock(mutex_);
        const auto found = live_.find(reinterpret_cast<std::uintptr_t>(handle));
        return found == live_.end() ? nullptr : found->second;
    }

    /// Takes the app out, so no entry reaches it any more; nothing for a
    /// handle that is not live (a second release among them).
    std::shared_ptr<CApp> take(const tavrin_app* handle) {
        std::lock_guard lock(mutex_);
        const auto found = live_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == live_.end()) return nullptr;
        auto app = std::move(found->second);
        live_.erase(found);
        return app;
    }

    /// A taken app has let go of its facade; true when it was the last one,
    /// so the process-wide teardown runs once, after every release.
    bool finished() {
        std::lock_guard lock(mutex_);
        return --unfinished_ == 0;
    }

private:
    std::mutex mutex_;
    // Starts high and odd, far from small numbers and from the aligned
    // addresses a host might pass by mistake.
    std::uintptr_t next_ = 0x7a5f0001;
    std::unordered_map<std::uintptr_t, std::shared_ptr<CApp>> live_;
    int unfinished_ = 0;
};

/// Never destroyed: an app the host did not release is left as it was at
/// exit, not torn down among the other static objects.
Apps& apps = *new Apps;

/// The host's C callbacks as the SDK's callback object.
class CHost final : public TavrinVerifyService {
public:
    explicit CHost(const tavrin_callbacks& callbacks) : callbacks_(callbacks) {}

    std::optional<std::string> onPushTokenRequest() override {
        if (!callbacks_.push_token_request) return std::nullopt;
        const char* token = callbacks_.push_token_request(callbacks_.user_data);
        if (!token) return std::nullopt;
        return std::string(token);
    }
    void onResultWithReqId(const std::string& reqId, const std::string& authReqId) override {
        if (callbacks_.result) callbacks_.result(callbacks_.user_data, reqId.c_str(), authReqId.c_str());
    }
    void onErrorWithError(const std::string& error) override {
        if (callbacks_.error) callbacks_.error(callbacks_.user_data, error.c_str());
    }
    void onClosedWithReason(const std::string& reason) override {
        if (callbacks_.closed) callbacks_.closed(callbacks_.user_data, reason.c_str());
    }
    void onTransactionRequestWithPayload(const boost::json::object& payload) override {
        if (!callbacks_.transaction_request) return;
        const std::string text = lenientJsonText(payload);
        callbacks_.transaction_request(callbacks_.user_data, text.c_str());
    }

private:
    tavrin_callbacks callbacks_;
};

/// Every call to the host passes the app's gate.
class GatedHost final : public TavrinVerifyService {
public:
    GatedHost(std::shared_ptr<CHost> host, std::shared_ptr<CallbackGate> gate)
        : host_(std::move(host)), gate_(std::move(gate)) {}

    std::optional<std::string> onPushTokenRequest() override {
        std::optional<std::string> token;
        gate_->run([&] { token = host_->onPushTokenRequest(); });
        return token;
    }
    void onResultWithReqId(const std::string& reqId, const std::string& authReqId) override {
        gate_->run([&] { host_->onResultWithReqId(reqId, authReqId); });
    }
    void onErrorWithError(const std::string& error) override {
        gate_->run([&] { host_->onErrorWithError(error); });
    }
    void onClosedWithReason(const std::string& reason) override {
        gate_->run([&] { host_->onClosedWithReason(reason); });
    }
    void onTransactionRequestWithPayload(const boost::json::object& payload) override {
        gate_->run([&] { host_->onTransactionRequestWithPayload(payload); });
    }

private:
    std::shared_ptr<CHost> host_;
    std::shared_ptr<CallbackGate> gate_;
};

std::shared_ptr<TavrinVerifyService> hostFor(const CApp& app, const tavrin_callbacks& callbacks) {
    return std::make_shared<GatedHost>(std::make_shared<CHost>(callbacks), app.gate);
}

std::optional<std::string> optionalText(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

/// Runs one entry; nothing escapes it.
template <class Body>
tavrin_status guarded(const char* entry, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        log(std::string("TavrinVerify C interface: ") + entry + ": " + error.what());
    } catch (...) {
        log(std::string("TavrinVerify C interface: ") + entry + ": unknown exception");
    }
    return TAVRIN_FAILED;
}

tavrin_status invalid(const char* entry, const char* what) {
    log(std::string("TavrinVerify C interface: ") + entry + ": " + what);
    return TAVRIN_INVALID_ARGUMENT;
}

constexpr const char* kNotLive = "app is not a live handle (already released, or not made by tavrin_app_create)";

/// Whether the calling thread runs the installed platform's main queue (no
/// platform: the facade says what is missing).
bool onMainThread() {
    try {
        const auto platform = platform::current();
        return !platform->mainQueue || platform->mainQueue->isCurrent();
    } catch (const std::logic_error&) {
        return true;
    }
}

/// Runs one entry on the app behind `handle`; a NULL, released or unknown
/// handle is refused before anything else happens, and so is a call from a
/// thread other than the main one (the facade would refuse it too; here the
/// status says so as well).
template <class Body>
tavrin_status withApp(const char* entry, const tavrin_app* handle, Body&& body) noexcept {
    return guarded(entry, [&] {
        if (!handle) return invalid(entry, "app is NULL");
        const auto app = apps.find(handle);
        if (!app) {
            log(std::string("TavrinVerify C interface: ") + entry + ": " + kNotLive);
            return TAVRIN_INVALID_HANDLE;
        }
        if (!onMainThread()) {
            log(std::string("TavrinVerify C interface: ") + entry +
                ": called off the main thread and refused: call it on the thread that runs the main queue "
                "(on GTK the thread that called gtk_init(); from another thread, hand the call to it with "
                "g_main_context_invoke(NULL, function, data))");
            return TAVRIN_FAILED;
        }
        return body(*app);
    });
}

/// withApp for the entries that take the host's callbacks, which are required.
template <class Body>
tavrin_status withAppAndHost(const char* entry, const tavrin_app* handle, const tavrin_callbacks* callbacks,
                             Body&& body) noexcept {
    return withApp(entry, handle, [&](const CApp& app) {
        if (!callbacks) return invalid(entry, "callbacks is NULL");
        return body(app, hostFor(app, *callbacks));
    });
}

/// The host's texts as the C++ list, copied; nothing when the array breaks
/// the rules tavrin.h states (the console says which).
std::optional<std::vector<std::string>> copyTexts(const char* entry, const char* name, const char* const* texts,
                                                  size_t count) {
    if (count > 0 && !texts) {
        log(std::string("TavrinVerify C interface: ") + entry + ": " + name + " is NULL with a count of " +
            std::to_string(count));
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        if (!texts[i] || !*texts[i]) {
            log(std::string("TavrinVerify C interface: ") + entry + ": " + name + "[" + std::to_string(i) + "] is " +
                (texts[i] ? "empty" : "NULL"));
            return std::nullopt;
        }
        out.emplace_back(texts[i]);
    }
    return out;
}

/// A facade over the installed platform with the host's trust settings
/// (NULL: none) as a new handle in `*out`, which is NULL unless it returns
/// TAVRIN_OK: TAVRIN_INVALID_ARGUMENT for settings that break the rules
/// tavrin.h states, TAVRIN_FAILED when no platform is installed (the console
/// says how to install one from C) or the facade cannot be made.
tavrin_status createApp(const char* entry, const tavrin_trust_settings* trust, tavrin_app** out) noexcept {
    *out = nullptr;
    return guarded(entry, [&] {
        TrustSettings settings;
        if (trust) {
            auto origins = copyTexts(entry, "trusted_origins", trust->trusted_origins, trust->trusted_origin_count);
            auto ids = copyTexts(entry, "relying_party_ids", trust->relying_party_ids, trust->relying_party_id_count);
            if (!origins || !ids) return TAVRIN_INVALID_ARGUMENT;
            settings.trustedOrigins = std::move(*origins);
            settings.relyingPartyIds = std::move(*ids);
        }
        if (auto problem = SessionTrust::problemWith(settings)) return invalid(entry, problem->c_str());
        try {
            platform::current();
        } catch (const std::logic_error&) {
            log(std::string("TavrinVerify C interface: ") + entry +
                ": no platform is installed: call tavrin_gtk_install_platform() first (and "
                "tavrin_sim_install_stand_ins() for what the machine lacks)");
            return TAVRIN_FAILED;
        }
        auto app = std::make_shared<CApp>();
        app->facade = TavrinVerifyApp::create(platform::current(), {}, std::move(settings));
        *out = apps.add(std::move(app));
        return TAVRIN_OK;
    });
}

}  // namespace
}  // namespace tavrin

extern "C" {

tavrin_app* tavrin_app_create(void) {
    tavrin_app* created = nullptr;
    tavrin::createApp("tavrin_app_create", nullptr, &created);
    return created;
}

tavrin_app* tavrin_app_create_with_trust(const tavrin_trust_settings* trust) {
    tavrin_app* created = nullptr;
    tavrin::createApp("tavrin_app_create_with_trust", trust, &created);
    return created;
}

tavrin_status tavrin_app_create_checked(const tavrin_trust_settings* trust, tavrin_app** app) {
    constexpr const char* entry = "tavrin_app_create_checked";
    if (!app) return tavrin::guarded(entry, [] { return tavrin::invalid(entry, "app is NULL"); });
    return tavrin::createApp(entry, trust, app);
}

void tavrin_app_release(tavrin_app* handle) {
    if (!handle) return;
    tavrin::guarded("tavrin_app_release", [&] {
        auto app = tavrin::apps.take(handle);
        if (!app) {
            tavrin::log(std::string("TavrinVerify C interface: tavrin_app_release: ") + tavrin::kNotLive +
                        "; nothing is released");
            return TAVRIN_INVALID_HANDLE;
        }
        app->gate->close();
        app.reset();  // and with it the facade, unless an entry on another thread still runs on it
        if (!tavrin::apps.finished()) return TAVRIN_OK;
        // The channel first: its disconnect still needs the platform's queues.
        try {
            tavrin::WebSocketService({}, tavrin::platform::current()).dispose();
        } catch (const std::logic_error&) {
            // No platform installed: there is no channel either.
        }
        tavrin::platform::install(nullptr);
        return TAVRIN_OK;
    });
}

tavrin_status tavrin_sdk_init(tavrin_app* handle, const tavrin_callbacks* callbacks, int force_update) {
    return tavrin::withAppAndHost("tavrin_sdk_init", handle, callbacks, [&](const tavrin::CApp& app, auto host) {
        app.facade->sdkInit(std::move(host), force_update != 0);
        return TAVRIN_OK;
    });
}

tavrin_status tavrin_on_push_received(tavrin_app* handle, const char* push_json, const tavrin_callbacks* callbacks,
                                      const char* encryption_key) {
    return tavrin::withAppAndHost("tavrin_on_push_received", handle, callbacks, [&](const tavrin::CApp& app, auto host) {
        if (!push_json) return tavrin::invalid("tavrin_on_push_received", "push_json is NULL");
        auto push = tavrin::parseJson(push_json);
        if (!push || !push->is_object())
            return tavrin::invalid("tavrin_on_push_received", "push_json is not a JSON object");
        app.facade->onPushReceived(push->get_object(), std::move(host), tavrin::optionalText(encryption_key));
        return TAVRIN_OK;
    });
}

tavrin_status tavrin_launch_qr_scanner(tavrin_app* handle, const tavrin_callbacks* callbacks,
                                       const char* encryption_key) {
    return tavrin::withAppAndHost("tavrin_launch_qr_scanner", handle, callbacks, [&](const tavrin::CApp& app, auto host) {
        app.facade->launchQrScanner(std::move(host), tavrin::optionalText(encryption_key));
        return TAVRIN_OK;
    });
}

tavrin_status tavrin_on_deeplink_request(tavrin_app* handle, const tavrin_callbacks* callbacks, const char* url) {
    return tavrin::withAppAndHost("tavrin_on_deeplink_request", handle, callbacks, [&](const tavrin::CApp& app, auto host) {
        if (!url) return tavrin::invalid("tavrin_on_deeplink_request", "url is NULL");
        app.facade->onDeeplinkRequest(std::move(host), url);
        return TAVRIN_OK;
    });
}

int tavrin_set_debug_logging(int on) { return tavrin::setDebugLogging(on != 0) ? 1 : 0; }

tavrin_status tavrin_on_push_payload(tavrin_app* handle, const char* payload_json, const tavrin_callbacks* callbacks,
                                     const char* encryption_key) {
    return tavrin::withAppAndHost("tavrin_on_push_payload", handle, callbacks, [&](const tavrin::CApp& app, auto host) {
        if (!payload_json) return tavrin::invalid("tavrin_on_push_payload", "payload_json is NULL");
        app.facade->onPushReceived(boost::json::object{{"payload", payload_json}}, std::move(host),
                                   tavrin::optionalText(encryption_key));
        return TAVRIN_OK;
    });
}

}  // extern "C"

// ---- the console sink from C ---------------------------------------------------

extern "C" void tavrin_set_log_sink(tavrin_log_sink sink, void* user_data) {
    tavrin::guarded("tavrin_set_log_sink", [&] {
        if (!sink) tavrin::setLogSink({});
        else
            tavrin::setLogSink([sink, user_data](std::string_view line) {
                const std::string text(line);
                sink(user_data, text.c_str());
            });
        return TAVRIN_OK;
    });
}
