/*
 * Implements the device-owner prompt on Linux by talking to polkit and fprintd over the system
 * bus. A Core owns a GLibWorker whose thread makes every D-Bus call and keeps the open prompts in
 * a table keyed by an increasing id. evaluate posts work to that thread, where a polkit
 * CheckAuthorization or an fprintd Claim and VerifyStart begins. Asynchronous callbacks find their
 * prompt again by id, and every outcome ends in finish, which removes the prompt, withdraws what
 * it still holds at the services and posts the reply to a serial reply queue. Contexts hold the
 * core only weakly, so once the authentication object is gone they answer invalidContext.
 */
#include "platform/linux/LinuxLocalAuthentication.hpp"

#include "platform/linux/GLibWorker.hpp"

#include <tavrin/Dispatch.hpp>
#include <tavrin/Log.hpp>

#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <vector>

namespace tavrin::linux_ {

namespace laerror = platform::laerror;
using Policy = platform::LocalAuthentication::Policy;
using Availability = platform::LocalAuthentication::Availability;
using Reply = platform::LocalAuthentication::Reply;

namespace {

// polkit's well-known name, object path and interface; the two error names are compared with the
// D-Bus error name of a failed interactive check in checked.
constexpr const char* kPolkitName = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr const char* kPolkitNotAuthorized = "org.freedesktop.PolicyKit1.Error.NotAuthorized";
constexpr const char* kPolkitCancelled = "org.freedesktop.PolicyKit1.Error.Cancelled";
// CheckAuthorization's AllowUserInteraction flag.
constexpr guint32 kAllowUserInteraction = 1;

// fprintd's names; kNoEnrolledPrints is the error name that ListEnrolledFingers or VerifyStart
// returns when the user has no finger enrolled, and it maps to biometryNotEnrolled.
constexpr const char* kFprintName = "net.reactivated.Fprint";
constexpr const char* kFprintManagerPath = "/net/reactivated/Fprint/Manager";
constexpr const char* kFprintManagerInterface = "net.reactivated.Fprint.Manager";
constexpr const char* kFprintDeviceInterface = "net.reactivated.Fprint.Device";
constexpr const char* kNoEnrolledPrints = "net.reactivated.Fprint.Error.NoEnrolledPrints";

// A service that does not answer a question within this time counts as
// missing. The interactive check itself waits as long as the user takes.
constexpr int kCallTimeoutMs = 10000;

/// When this process started, in clock ticks since boot (field 22 of
/// /proc/self/stat): with the pid it names the process to polkit in a way a
/// later process with the same pid cannot take over.
std::uint64_t processStartTime() {
    // The whole line is read at once; a file that cannot be opened gives an empty string, which
    // has no ')' and so yields 0.
    std::ifstream file("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks; the fields after it
    // start with the third.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Counting starts at 3 for the state letter right after the parenthesis, so in ") S 1 ..." "S"
    // is field 3; a line with fewer than 22 fields ends extraction early and falls through to 0.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) return std::stoull(field);
    }
    return 0;
}

GVariant* processSubject() {
    // Computed once, on first use, because the start time of a running process does not change;
    // C++ makes this static's initialization happen once even across threads.
    static const std::uint64_t startTime = processStartTime();
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&details, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(getpid())));
    g_variant_builder_add(&details, "{sv}", "start-time", g_variant_new_uint64(startTime));
    g_variant_builder_add(&details, "{sv}", "uid", g_variant_new_int32(static_cast<gint32>(getuid())));
    // The subject is returned floating; callers place it with "@(sa{sv})", so the enclosing tuple
    // takes ownership of it.
    return g_variant_new("(sa{sv})", "unix-process", &details);
}

std::string userName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // Any failure of the lookup, or no entry for the uid, falls through to the empty name.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
    // fprintd takes an empty name as the caller's user.
    return {};
}

// Lets VariantPtr release a reply with g_variant_unref when it leaves scope.
struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// Blocks the calling thread for at most kCallTimeoutMs; when replyType is given, GDBus turns a
// reply of any other type into an error. On failure the result is null and `error` is set.
VariantPtr callSync(GDBusConnection* connection, const char* name, const char* path, const char* interface,
                    const char* method, GVariant* parameters, const char* replyType, GErrorPtr& error) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, name, path, interface, method, parameters,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
    // Replacing whatever the holder had lets one GErrorPtr serve several calls in a row, as
    // startVerify does.
    error.reset(raw);
    return VariantPtr(reply);
}

/// A call whose answer nobody waits for: withdrawing a prompt.
void callAndForget(GDBusConnection* connection, const char* name, const char* path, const char* interface,
                   const char* method, GVariant* parameters) {
    // With no cancellable and no callback, GDBus drops the answer or error of this call.
    g_dbus_connection_call(connection, name, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, nullptr, nullptr, nullptr);
}

}  // namespace

// ---- the core: every prompt of one LinuxLocalAuthentication --------------

class LinuxLocalAuthentication::Core {
public:
    explicit Core(std::shared_ptr<platform::Queue> replyQueue) : replyQueue(std::move(replyQueue)) {}

    // The posted task answers every prompt still open with appCancel, running on the worker before
    // it quits.
    ~Core() {
        // Never on the worker thread: only the authentication object and
        // callers' short-lived references own the core.
        worker_.post([this] {
            // Ids are collected first because finish erases each prompt from prompts_, which would
            // break a loop over the map itself.
            std::vector<std::uint64_t> open;
            for (const auto& [id, prompt] : prompts_) open.push_back(id);
            for (auto id : open) finish(id, false, laerror::kAppCancel);
        });
        // worker_, declared last, quits and joins first: the withdrawals go
        // out and cancelled calls come back while the prompts' table stands.
    }

    // Not copyable: the worker's tasks and the D-Bus callbacks hold a raw pointer to this core.
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // On the worker thread the check runs directly, because posting there and waiting would wait
    // on itself; elsewhere the caller blocks on the future, so the promise on this frame outlives
    // set_value.
    Availability canEvaluate(Policy policy) {
        if (worker_.onWorkerThread()) return availability(policy);
        std::promise<Availability> answer;
        auto future = answer.get_future();
        worker_.post([this, policy, &answer] { answer.set_value(availability(policy)); });
        return future.get();
    }

    // Returns at once; the prompt is created and started on the worker. `keep` holds the caller's
    // context until its reply has run.
    void evaluate(Policy policy, std::string reason, Reply reply,
                  std::shared_ptr<platform::LocalAuthentication::Context> keep) {
        worker_.post(
            [this, policy, reason = std::move(reason), reply = std::move(reply), keep = std::move(keep)]() mutable {
                // Ids start at 1 and only grow, so a late callback carrying a finished prompt's id
                // never reaches a newer prompt.
                const auto id = ++lastId_;
                Prompt& prompt = prompts_[id];
                prompt.policy = policy;
                prompt.reason = std::move(reason);
                prompt.reply = std::move(reply);
                prompt.keep = std::move(keep);
                // Only the biometrics policy goes to fprintd; every other policy goes to polkit.
                if (policy == Policy::deviceOwnerAuthenticationWithBiometrics)
                    startVerify(id);
                else
                    startCheck(id);
            });
    }

    // Public so that makeContext and replyQueue() can hand the queue out.
    const std::shared_ptr<platform::Queue> replyQueue;

private:
    /// One open prompt; worker thread only.
    struct Prompt {
        // Only the field for its own path is set: a polkit prompt leaves device, subscription,
        // watch, claimed and verifying at their defaults, and withdraw then skips them.
        Policy policy = Policy::deviceOwnerAuthentication;
        std::string reason;
        Reply reply;
        std::shared_ptr<platform::LocalAuthentication::Context> keep;
        // polkit
        GCancellable* cancellable = nullptr;
        // The id given to CheckAuthorization, e.g. "tavrin-1234-7" for pid 1234 and prompt 7;
        // cleared once polkit answers, so withdraw cancels only a check still open.
        std::string cancellationId;
        // Turns false after NotAuthorized, so the retry sends no polkit.message.
        bool withMessage = true;
        /// The connection the prompt's calls and subscriptions are on.
        GDBusConnection* bus = nullptr;
        // fprintd
        std::string device;
        // Nonzero while the VerifyStatus subscription and the name watch exist; withdraw removes
        // both and zeroes them.
        guint subscription = 0;
        guint watch = 0;
        // claimed is set once Claim succeeds and verifying once VerifyStart succeeds; withdraw
        // sends Release and VerifyStop according to them.
        bool claimed = false;
        bool verifying = false;
        // No-matches within this prompt alone, compared with kTriesPerPrompt.
        int tries = 0;
    };

    /// What a D-Bus callback needs to find its prompt again.
    struct Call {
        // Allocated with new for each asynchronous call, subscription and watch; freed by
        // onChecked or by the subscription's or watch's destroy notify.
        Core* core;
        std::uint64_t id;
    };

    // ---- availability

    Availability availability(Policy policy) {
        // Example: for the biometrics policy a missing service reports kBiometryNotAvailable; for
        // any other policy it reports kPasscodeNotSet.
        const bool biometrics = policy == Policy::deviceOwnerAuthenticationWithBiometrics;
        const std::int64_t missing = biometrics ? laerror::kBiometryNotAvailable : laerror::kPasscodeNotSet;
        GErrorPtr error;
        GDBusConnection* connection = worker_.connection(error);
        if (!connection) {
            log("No system bus for the device-owner prompt: " + gerrorMessage(error.get()));
            return {false, missing};
        }
        if (biometrics) return fingerprintAvailability(connection);

        // Flags 0 and an empty cancellation id make this a non-interactive check: polkit answers
        // at once without asking the user anything.
        auto reply = callSync(connection, kPolkitName, kAuthorityPath, kAuthorityInterface, "CheckAuthorization",
                              g_variant_new("(@(sa{sv})s@a{ss}us)", processSubject(), deviceowner::kPolkitAction,
                                            g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0), 0u, ""),
                              "((bba{ss}))", error);
        if (!reply) {
            log("No polkit authority for the device-owner prompt: " + gerrorMessage(error.get()));
            return {false, missing};
        }
        gboolean authorized = FALSE;
        gboolean challenge = FALSE;
        g_variant_get(reply.get(), "((bba{ss}))", &authorized, &challenge, nullptr);
        // A challenge means the user could pass with interaction, so the policy counts as
        // available even though it is not yet granted.
        if (authorized || challenge) return {true, std::nullopt};
        log("polkit does not let this session prove the device owner (" + std::string(deviceowner::kPolkitAction) +
            ")");
        return {false, missing};
    }

    Availability fingerprintAvailability(GDBusConnection* connection) {
        // The lockout is checked before anything goes to the bus; it is read from the count this
        // core keeps across prompts.
        if (consecutiveNoMatches_ >= deviceowner::kTriesBeforeLockout) return {false, laerror::kBiometryLockout};
        GErrorPtr error;
        const auto device = defaultDevice(connection, error);
        if (device.empty()) {
            log("No fingerprint reader: " + gerrorMessage(error.get()));
            return {false, laerror::kBiometryNotAvailable};
        }
        auto fingers = callSync(connection, kFprintName, device.c_str(), kFprintDeviceInterface, "ListEnrolledFingers",
                                g_variant_new("(s)", userName().c_str()), "(as)", error);
        if (!fingers) {
            if (dbusErrorName(error.get()) == kNoEnrolledPrints) return {false, laerror::kBiometryNotEnrolled};
            log("The fingerprint reader does not answer: " + gerrorMessage(error.get()));
            return {false, laerror::kBiometryNotAvailable};
        }
        // The reply is a one-element tuple holding "as"; the child is a new reference, so it is
        // released once the finger count is read.
        GVariant* list = g_variant_get_child_value(fingers.get(), 0);
        const auto count = g_variant_n_children(list);
        g_variant_unref(list);
        if (count == 0) return {false, laerror::kBiometryNotEnrolled};
        return {true, std::nullopt};
    }

    // Returns the reader's object path, or an empty string with `error` set when fprintd or a
    // reader is missing.
    static std::string defaultDevice(GDBusConnection* connection, GErrorPtr& error) {
        auto reply = callSync(connection, kFprintName, kFprintManagerPath, kFprintManagerInterface, "GetDefaultDevice",
                              nullptr, "(o)", error);
        if (!reply) return {};
        const gchar* path = nullptr;
        g_variant_get(reply.get(), "(&o)", &path);
        // With "&o" the path points into the reply's data, so it is copied into the returned
        // string before reply is released at scope end.
        return path;
    }

    // ---- polkit

    void startCheck(std::uint64_t id) {
        // Also runs again after NotAuthorized; the cancellable and the bus reference are created
        // only the first time and then reused.
        Prompt& prompt = prompts_.at(id);
        GErrorPtr error;
        GDBusConnection* connection = worker_.connection(error);
        if (!connection) {
            log("No system bus for the device-owner prompt: " + gerrorMessage(error.get()));
            finish(id, false, laerror::kSystemCancel);
            return;
        }
        if (!prompt.cancellable) prompt.cancellable = g_cancellable_new();
        if (!prompt.bus) prompt.bus = G_DBUS_CONNECTION(g_object_ref(connection));
        prompt.cancellationId = "tavrin-" + std::to_string(getpid()) + "-" + std::to_string(id);
        GVariantBuilder details;
        g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
        // The reason becomes the agent's message only on the first attempt, and only when it is
        // not empty.
        if (prompt.withMessage && !prompt.reason.empty())
            g_variant_builder_add(&details, "{ss}", "polkit.message", prompt.reason.c_str());
        // The agent's question stays open as long as the user takes.
        g_dbus_connection_call(connection, kPolkitName, kAuthorityPath, kAuthorityInterface, "CheckAuthorization",
                               g_variant_new("(@(sa{sv})sa{ss}us)", processSubject(), deviceowner::kPolkitAction,
                                             &details, kAllowUserInteraction, prompt.cancellationId.c_str()),
                               G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, prompt.cancellable,
                               &Core::onChecked, new Call{this, id});
    }

    // Runs on the worker; the unique_ptr frees the Call on every path. A call cancelled by
    // withdraw also lands here and then finds no prompt.
    static void onChecked(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* raw = nullptr;
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        call->core->checked(call->id, reply.get(), error.get());
    }

    void checked(std::uint64_t id, GVariant* reply, const GError* error) {
        const auto found = prompts_.find(id);
        if (found == prompts_.end()) return;  // already answered (withdrawn)
        Prompt& prompt = found->second;
        prompt.cancellationId.clear();  // the check is over: nothing to cancel at polkit
        if (!reply) {
            const auto name = dbusErrorName(error);
            if (name == kPolkitNotAuthorized && prompt.withMessage) {
                // polkit lets only trusted callers word the agent's message;
                // ask again, with the action's own message.
                prompt.withMessage = false;
                startCheck(id);
                return;
            }
            // A check cancelled at polkit answers appCancel.
            if (name == kPolkitCancelled) {
                finish(id, false, laerror::kAppCancel);
                return;
            }
            log("The device-owner check failed: " + gerrorMessage(error));
            finish(id, false, laerror::kSystemCancel);
            return;
        }
        gboolean authorized = FALSE;
        gboolean challenge = FALSE;
        GVariant* details = nullptr;
        // "@a{ss}" hands back a new reference to the details, released right after the lookup.
        g_variant_get(reply, "((bb@a{ss}))", &authorized, &challenge, &details);
        const gchar* dismissed = nullptr;
        // polkit.dismissed marks a dialog the user closed; the branches below test authorized
        // first, then dismissed, then challenge, so a granted check always wins.
        const bool wasDismissed = g_variant_lookup(details, "polkit.dismissed", "&s", &dismissed);
        g_variant_unref(details);
        if (authorized) {
            // The owner proved themselves: biometrics may be tried again.
            consecutiveNoMatches_ = 0;
            finish(id, true, std::nullopt);
        } else if (wasDismissed) {
            finish(id, false, laerror::kUserCancel);
        } else if (challenge) {
            // polkit answers a challenge to an interactive check only when
            // no authentication agent serves this session.
            log("No polkit authentication agent in this session to ask the device owner");
            finish(id, false, laerror::kNotInteractive);
        } else {
            finish(id, false, laerror::kAuthenticationFailed);
        }
    }

    // ---- fprintd

    void startVerify(std::uint64_t id) {
        // Steps run in order: bus reference, reader, sender, subscription and watch, Claim,
        // VerifyStart. Any failure calls finish, whose withdraw undoes exactly the steps already
        // taken.
        Prompt& prompt = prompts_.at(id);
        GErrorPtr error;
        GDBusConnection* connection = worker_.connection(error);
        if (!connection) {
            log("No system bus for the fingerprint prompt: " + gerrorMessage(error.get()));
            finish(id, false, laerror::kSystemCancel);
            return;
        }
        // The reference is taken before any step can fail, so withdraw always has the bus that
        // subscriptions and calls were made on.
        prompt.bus = G_DBUS_CONNECTION(g_object_ref(connection));
        prompt.device = defaultDevice(connection, error);
        if (prompt.device.empty()) {
            log("No fingerprint reader: " + gerrorMessage(error.get()));
            finish(id, false, laerror::kBiometryNotAvailable);
            return;
        }
        // Only the reader's service may report on the scan: the signal is
        // taken from fprintd's unique name alone, never from any peer that
        // sends one to this connection.
        auto owner = callSync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetNameOwner", g_variant_new("(s)", kFprintName), "(s)", error);
        // Without fprintd's unique name there is no sender to filter on, so the prompt ends before
        // subscribing.
        if (!owner) {
            log("The fingerprint service went away: " + gerrorMessage(error.get()));
            finish(id, false, laerror::kBiometryNotAvailable);
            return;
        }
        const gchar* sender = nullptr;
        g_variant_get(owner.get(), "(&s)", &sender);
        // Matches only VerifyStatus from fprintd's unique name, on the device interface, at the
        // reader's object path; unsubscribing frees the Call through the destroy notify.
        prompt.subscription = g_dbus_connection_signal_subscribe(
            connection, sender, kFprintDeviceInterface, "VerifyStatus", prompt.device.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &Core::onVerifyStatus, new Call{this, id},
            [](gpointer data) { delete static_cast<Call*>(data); });
        // fprintd going away mid-scan sends no status: its name is watched.
        prompt.watch = g_bus_watch_name_on_connection(connection, kFprintName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                      &Core::onFprintVanished, new Call{this, id},
                                                      [](gpointer data) { delete static_cast<Call*>(data); });
        // Claim names the current user; a failure here comes after the subscription and the watch,
        // which withdraw removes.
        if (!callSync(connection, kFprintName, prompt.device.c_str(), kFprintDeviceInterface, "Claim",
                      g_variant_new("(s)", userName().c_str()), nullptr, error)) {
            log("The fingerprint reader cannot be claimed: " + gerrorMessage(error.get()));
            finish(id, false, laerror::kSystemCancel);
            return;
        }
        // Set only after Claim succeeds, so withdraw releases only a reader this prompt holds.
        prompt.claimed = true;
        // The prompt's reason only reaches the log here; fprintd itself shows nothing.
        log("Touch the fingerprint reader: " + prompt.reason);
        verifyStart(id, connection);
    }

    // "any" asks fprintd to accept any enrolled finger. verifying is set only on success, so
    // status signals before it are ignored.
    void verifyStart(std::uint64_t id, GDBusConnection* connection) {
        Prompt& prompt = prompts_.at(id);
        GErrorPtr error;
        if (!callSync(connection, kFprintName, prompt.device.c_str(), kFprintDeviceInterface, "VerifyStart",
                      g_variant_new("(s)", "any"), nullptr, error)) {
            // A user without enrolled fingers answers biometryNotEnrolled and is not logged as a
            // failure.
            const bool none = dbusErrorName(error.get()) == kNoEnrolledPrints;
            if (!none) log("The fingerprint reader cannot verify: " + gerrorMessage(error.get()));
            finish(id, false, none ? laerror::kBiometryNotEnrolled : laerror::kSystemCancel);
            return;
        }
        prompt.verifying = true;
    }

    // Signals of any other shape are dropped; the "&s" string is borrowed and valid only during
    // this callback.
    static void onVerifyStatus(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) return;
        const auto* call = static_cast<const Call*>(data);
        const gchar* result = nullptr;
        gboolean done = FALSE;
        g_variant_get(parameters, "(&sb)", &result, &done);
        call->core->verifyStatus(call->id, result, done);
    }

    // verifying and claimed are cleared before finish so that withdraw sends no VerifyStop or
    // Release to a service that is gone.
    static void onFprintVanished(GDBusConnection*, const gchar*, gpointer data) {
        const auto* call = static_cast<const Call*>(data);
        const auto found = call->core->prompts_.find(call->id);
        if (found == call->core->prompts_.end()) return;
        log("The fingerprint service went away");
        found->second.verifying = false;
        found->second.claimed = false;
        call->core->finish(call->id, false, laerror::kSystemCancel);
    }

    // Signals for a finished prompt, or arriving between VerifyStop and the next VerifyStart, are
    // ignored.
    void verifyStatus(std::uint64_t id, const std::string& result, bool done) {
        const auto found = prompts_.find(id);
        if (found == prompts_.end() || !found->second.verifying) return;
        Prompt& prompt = found->second;
        if (result == "verify-match") {
            consecutiveNoMatches_ = 0;
            finish(id, true, std::nullopt);
        } else if (result == "verify-no-match") {
            // Lockout is tested before the per-prompt limit. Example with 3 per prompt and 5
            // before lockout: a first prompt fails after 3 no-matches (count 3); in the next
            // prompt the second no-match brings the count to 5 and answers biometryLockout.
            ++prompt.tries;
            if (++consecutiveNoMatches_ >= deviceowner::kTriesBeforeLockout) {
                finish(id, false, laerror::kBiometryLockout);
            } else if (prompt.tries >= deviceowner::kTriesPerPrompt) {
                finish(id, false, laerror::kAuthenticationFailed);
            } else {
                restartVerify(id);
            }
        } else if (result == "verify-disconnected") {
            // The reader is gone: nothing more is to be asked of it.
            prompt.verifying = false;
            // Clearing claimed keeps withdraw from sending Release to a reader that is gone.
            prompt.claimed = false;
            log("The fingerprint reader was disconnected");
            finish(id, false, laerror::kSystemCancel);
        } else if (result == "verify-unknown-error") {
            log("The fingerprint reader failed");
            // verifying and claimed stay set, so withdraw still stops and releases the reader.
            finish(id, false, laerror::kSystemCancel);
        } else if (done) {
            // A scan to retry that ended the verification: start another.
            restartVerify(id);
        }
        // Otherwise a scan to retry while the verification goes on.
    }

    // verifying is cleared first so that if VerifyStop fails, the withdraw inside finish does not
    // send a second VerifyStop.
    void restartVerify(std::uint64_t id) {
        Prompt& prompt = prompts_.at(id);
        prompt.verifying = false;
        GErrorPtr error;
        if (!callSync(prompt.bus, kFprintName, prompt.device.c_str(), kFprintDeviceInterface, "VerifyStop", nullptr,
                      nullptr, error)) {
            log("The fingerprint reader does not answer: " + gerrorMessage(error.get()));
            finish(id, false, laerror::kSystemCancel);
            return;
        }
        // A failing VerifyStart ends the prompt itself, inside verifyStart.
        verifyStart(id, prompt.bus);
    }

    // ---- the one answer

    /// Answers prompt `id` on the reply queue and lets go of what it holds
    /// at the services; a prompt answers once, the first time.
    void finish(std::uint64_t id, bool success, std::optional<std::int64_t> code) {
        // A second finish for the same id finds nothing, so each prompt answers at most once.
        const auto found = prompts_.find(id);
        if (found == prompts_.end()) return;
        // The prompt is moved out and erased before anything is withdrawn or answered, so any
        // callback arriving later finds no prompt.
        Prompt prompt = std::move(found->second);
        prompts_.erase(found);
        withdraw(prompt);
        // The reply runs on the reply queue, not the worker; `keep` rides along so the context
        // lives until the reply has run.
        replyQueue->async(
            [keep = std::move(prompt.keep), reply = std::move(prompt.reply), success, code] { reply(success, code); });
    }

    void withdraw(Prompt& prompt) {
        // What the prompt asked for is on the connection it asked on; a
        // closed one has nothing left to withdraw.
        GDBusConnection* connection = prompt.bus && !g_dbus_connection_is_closed(prompt.bus) ? prompt.bus : nullptr;
        // Withdrawal runs in this order: polkit check, signal subscription, name watch,
        // VerifyStop, Release, then the bus reference.
        if (prompt.cancellable) {
            // An interactive check still open closes at the agent too.
            if (connection && !g_cancellable_is_cancelled(prompt.cancellable) && !prompt.cancellationId.empty())
                callAndForget(connection, kPolkitName, kAuthorityPath, kAuthorityInterface, "CancelCheckAuthorization",
                              g_variant_new("(s)", prompt.cancellationId.c_str()));
            // The local call is cancelled even when no CancelCheckAuthorization went out; its
            // onChecked then completes with an error and finds no prompt.
            g_cancellable_cancel(prompt.cancellable);
            g_object_unref(prompt.cancellable);
            prompt.cancellable = nullptr;
        }
        // Unsubscribing uses the prompt's own bus and frees the subscription's Call through its
        // destroy notify.
        if (prompt.subscription) g_dbus_connection_signal_unsubscribe(prompt.bus, prompt.subscription);
        prompt.subscription = 0;
        // Unwatching frees the watch's Call through its destroy notify.
        if (prompt.watch) g_bus_unwatch_name(prompt.watch);
        prompt.watch = 0;
        // VerifyStop goes before Release, the reverse of Claim followed by VerifyStart.
        if (connection && prompt.verifying)
            callAndForget(connection, kFprintName, prompt.device.c_str(), kFprintDeviceInterface, "VerifyStop",
                          nullptr);
        if (connection && prompt.claimed)
            callAndForget(connection, kFprintName, prompt.device.c_str(), kFprintDeviceInterface, "Release", nullptr);
        prompt.verifying = false;
        prompt.claimed = false;
        // Drops the reference taken in startCheck or startVerify.
        if (prompt.bus) g_object_unref(prompt.bus);
        prompt.bus = nullptr;
    }

    // Touched on the worker thread only; keyed by prompt id.
    std::map<std::uint64_t, Prompt> prompts_;
    std::uint64_t lastId_ = 0;
    // Shared by every prompt and context of this core; reset by a fingerprint match or a granted
    // polkit check.
    int consecutiveNoMatches_ = 0;
    // Every D-Bus call, callback and signal of this core runs on this worker's thread.
    GLibWorker worker_;
};

// ---- contexts ---------------------------------------------------------------

class LinuxLocalAuthentication::LinuxContext final : public Context, public std::enable_shared_from_this<LinuxContext> {
public:
    // The weak core lets a context outlive the authentication object; its own copy of the reply
    // queue lets it still answer after that.
    LinuxContext(std::weak_ptr<Core> core, std::shared_ptr<platform::Queue> replyQueue, std::uint64_t number)
        : core_(std::move(core)), replyQueue_(std::move(replyQueue)), number_(number) {}

    // polkit's agents and fprintd have no button for it: the agent itself
    // offers what the login stack allows.
    void setLocalizedFallbackTitle(std::string) override {}

    // Once the core is gone the answer is invalidContext, with nothing asked on the bus.
    Availability canEvaluatePolicy(Policy policy) override {
        const auto core = core_.lock();
        if (!core) return {false, laerror::kInvalidContext};
        return core->canEvaluate(policy);
    }

    // The shared core is held only for this call; the prompt itself keeps the context through
    // shared_from_this.
    void evaluatePolicy(Policy policy, std::string localizedReason, Reply reply) override {
        if (const auto core = core_.lock()) {
            core->evaluate(policy, std::move(localizedReason), std::move(reply), shared_from_this());
            return;
        }
        // Even without a core the reply goes through the queue and never runs inline, with the
        // context kept alive until it runs.
        replyQueue_->async(
            [self = shared_from_this(), reply = std::move(reply)] { reply(false, laerror::kInvalidContext); });
    }

    // number_ comes from contextsMade, so descriptions tell contexts apart.
    std::string description() const override { return "polkit/fprintd context #" + std::to_string(number_); }

private:
    std::weak_ptr<Core> core_;
    std::shared_ptr<platform::Queue> replyQueue_;
    const std::uint64_t number_;
};

namespace {
// Counts across every LinuxLocalAuthentication in the process; the first context is #1.
std::atomic<std::uint64_t> contextsMade{0};
}

// The reply queue is serial, so replies run one at a time in the order finish posts them.
LinuxLocalAuthentication::LinuxLocalAuthentication(Dispatch& dispatch)
    : core_(std::make_shared<Core>(dispatch.makeSerial("LocalAuthentication.reply"))) {}

// Releasing core_ runs Core's destructor, unless a context call is holding the core at that
// moment; then the core goes when that call returns.
LinuxLocalAuthentication::~LinuxLocalAuthentication() = default;

// The context gets a weak reference to the core and a shared copy of the reply queue.
std::shared_ptr<platform::LocalAuthentication::Context> LinuxLocalAuthentication::makeContext() {
    return std::make_shared<LinuxContext>(core_, core_->replyQueue, ++contextsMade);
}

const std::shared_ptr<platform::Queue>& LinuxLocalAuthentication::replyQueue() const { return core_->replyQueue; }

// Static and independent of any core: it opens its own connection and closes it before returning.
std::optional<std::string> LinuxLocalAuthentication::unavailableReason() {
    GErrorPtr error;
    GDBusConnection* connection = openBusConnection({}, error);
    if (!connection) return "no system bus (" + gerrorMessage(error.get()) + ")";
    // Reading a property of the authority starts it when the bus activates it.
    auto reply = callSync(connection, kPolkitName, kAuthorityPath, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", kAuthorityInterface, "BackendName"), "(v)", error);
    // The connection is closed and dropped before the reply is examined; the reply is owned by a
    // VariantPtr and stays valid.
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    if (!reply) return "no polkit authority on the system bus (" + gerrorMessage(error.get()) + ")";
    return std::nullopt;
}

}  // namespace tavrin::linux_
