/*
 * Keeps WebAuthn passkeys as items in the user's Secret Service through libsecret. The relying
 * party, ids, user name, algorithm, counter and creation time are string attributes, and the
 * base64 private key is the secret. Every public call opens a fresh service connection, and search
 * is the shared read path: it decodes attributes into Credentials and sorts them by creation time.
 * useNewest takes a per-user flock before its search, so the read, raise and write of a counter
 * are serialized across processes. Failures become user-facing WebAuthn errors, and a locked
 * keyring is reported with its own message.
 */
#include "platform/linux/SecretServicePasskeys.hpp"

#include "core/Base64.hpp"
#include "platform/linux/FileLock.hpp"
#include "platform/linux/FileUserDefaults.hpp"
#include "platform/shared/WebAuthnCrypto.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

namespace tavrin::linux_ {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

// One static schema serves every item. The attribute list ends with a null name, as libsecret
// requires. Every value is a string, so numbers are stored as decimal text and parsed back with
// number<T>.
const SecretSchema* passkeySchema() {
    static const SecretSchema schema = {"com.tavrin.verify.Passkey",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"rp-id", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"credential-id", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"user-handle", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"user-name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"algorithm", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"sign-count", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"created", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        }};
    return &schema;
}

// Deleters for unique_ptr, so GLib and libsecret objects are released on every exit path,
// including when an exception is thrown.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Service = std::unique_ptr<SecretService, GObjectUnref>;
using Attributes = std::unique_ptr<GHashTable, HashUnref>;

Error lockedError() { return webauthn::failedError("The keyring of this computer is locked."); }

// Takes ownership of error so it is freed while the exception unwinds. An is-locked error becomes
// lockedError, so callers see the locked message rather than a generic failure. A null error still
// throws, with the sentence ending in a period instead of a message.
[[noreturn]] void fail(const std::string& what, GError* error) {
    std::unique_ptr<GError, GErrorFree> owned(error);
    if (error && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) throw lockedError();
    throw webauthn::failedError("The keyring of this computer " + what +
                                (error ? std::string(": ") + error->message : std::string(".")));
}

/// A fresh connection to the service, with an encryption session, so secrets
/// never cross the bus in the clear.
Service openService() {
    GError* error = nullptr;
    Service service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service) fail("cannot be reached", error);
    return service;
}

// The table g_free's its keys and values, so put must hand it g_strdup copies and never borrowed
// pointers.
Attributes newAttributes() { return Attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)); }

void put(GHashTable* table, const char* key, const std::string& value) {
    g_hash_table_insert(table, g_strdup(key), g_strdup(value.c_str()));
}

// A missing attribute reads as the empty string; for a numeric attribute that then parses as no
// value.
std::string get(GHashTable* table, const char* key) {
    const auto* value = static_cast<const char*>(g_hash_table_lookup(table, key));
    return value ? value : "";
}

// Parses the whole text as a decimal T. Leading spaces, trailing characters, a minus sign on an
// unsigned type or overflow give nullopt. For example "12" gives 12, while "12x", "" and, for
// uint32_t, "4294967296" give nothing.
template <class T>
std::optional<T> number(const std::string& text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A matched item: the decoded credential, its raw creation time for sorting, and the item itself,
// kept so useNewest can read its secret and rewrite its attributes.
struct Found {
    SecretServicePasskeys::Credential credential;
    std::string created;
    std::unique_ptr<SecretItem, GObjectUnref> item;
};

/// The readable credentials of `rpId` the allow list admits, oldest first. An
/// item whose attributes this SDK cannot read holds no usable credential.
/// When the only items that may hold one stay locked (the keyring could not
/// ask its user to unlock it, or was refused), throws that it is locked:
/// the passkey is there, and unlocking the keyring brings it back.
std::vector<Found> search(SecretService* service, const std::string& rpId, const std::vector<Bytes>& allowed,
                          bool loadSecrets) {
    auto query = newAttributes();
    put(query.get(), "rp-id", rpId);
    GError* error = nullptr;
    // SEARCH_ALL returns every match instead of only the first, and SEARCH_UNLOCK asks the service
    // to unlock locked items. LOAD_SECRETS fetches the secrets only when useNewest needs the key.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                      (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GList* items = secret_service_search_sync(service, passkeySchema(), query.get(), flags, nullptr, &error);
    if (error) fail("cannot be searched", error);
    std::vector<Found> found;
    bool locked = false;
    for (GList* l = items; l; l = l->next) {
        // Each list element's reference is taken over here, so a continue still releases the item;
        // g_list_free below frees only the list cells.
        std::unique_ptr<SecretItem, GObjectUnref> item(static_cast<SecretItem*>(l->data));
        Attributes attributes(secret_item_get_attributes(item.get()));
        const auto id = base64::decodeUrl(get(attributes.get(), "credential-id"));
        // A locked item may not show its attributes: one without a readable id may be the one asked for.
        if (secret_item_get_locked(item.get())) {
            // A locked item counts only if it could be the credential asked for: any id when the
            // allow list is empty, an unreadable id, or an id in the list. For example, with
            // allowed = {A}, a locked item that shows id B does not make the result locked.
            locked = locked || !id || allowed.empty() || std::find(allowed.begin(), allowed.end(), *id) != allowed.end();
            continue;
        }
        const auto user = base64::decodeUrl(get(attributes.get(), "user-handle"));
        const auto algorithm = number<std::int64_t>(get(attributes.get(), "algorithm"));
        const auto count = number<std::uint32_t>(get(attributes.get(), "sign-count"));
        // The search matched on the attribute; a service that ignored it must not leak another party's key.
        if (!id || !user || !algorithm || !count || get(attributes.get(), "rp-id") != rpId) continue;
        // An empty allow list admits every well-formed credential of the relying party.
        if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), *id) == allowed.end()) continue;
        found.push_back(Found{{rpId, *id, *user, get(attributes.get(), "user-name"), *algorithm, *count},
                              get(attributes.get(), "created"),
                              std::move(item)});
    }
    g_list_free(items);
    // Locked matters only when nothing usable was found, so one readable credential is returned
    // even if others stay locked.
    if (found.empty() && locked) throw lockedError();
    // created is g_get_real_time microseconds as text (see store). Unparsable values sort as 0,
    // the oldest, and stable_sort keeps the service's order among ties, so back() is the newest.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return number<std::int64_t>(a.created).value_or(0) < number<std::int64_t>(b.created).value_or(0);
    });
    return found;
}

// The inverse of search's decoding: ids as base64url and numbers as decimal, so a credential read
// back compares equal. created is passed in, so a rewrite keeps the original time and therefore
// the sort order.
Attributes attributesOf(const SecretServicePasskeys::Credential& c, const std::string& created) {
    auto table = newAttributes();
    put(table.get(), "rp-id", c.rpId);
    put(table.get(), "credential-id", base64::encodeUrl(c.credentialId));
    put(table.get(), "user-handle", base64::encodeUrl(c.userHandle));
    put(table.get(), "user-name", c.userName);
    put(table.get(), "algorithm", std::to_string(c.algorithm));
    put(table.get(), "sign-count", std::to_string(c.signCount));
    put(table.get(), "created", created);
    return table;
}

/// The per-user lock around a counter's read, raise and write: every
/// process of the user that signs with a passkey takes it, so two host apps
/// signing at once never read the same counter. Released when it goes.
class CounterLock {
public:
    // Fails before locking if no SDK directory can be named. Errors from create_directories are
    // ignored because the open below reports any real problem.
    CounterLock() {
        std::filesystem::path folder;
        try {
            folder = userSdkDirectory();
        } catch (const std::exception& e) {
            throw webauthn::failedError(std::string("The passkey's counter cannot be locked: ") + e.what());
        }
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        const auto file = folder / "passkey-counters.lock";
        // O_NOFOLLOW makes the open fail if a symlink sits in place of the lock file. O_CLOEXEC
        // keeps the descriptor out of child processes, and mode 0600 limits a newly created file
        // to the user.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd_ < 0) refuse(file);
        // lockWithin waits up to kWait. A failure with EWOULDBLOCK is taken to mean another
        // process still holds the lock and is reported as busy; any other errno is reported as a
        // real error.
        if (lockWithin(fd_, kWait)) return;
        if (errno != EWOULDBLOCK) refuse(file);
        ::close(fd_);
        throw webauthn::failedError("Another app is still using a passkey of this computer; try again.");
    }
    // Closing the only descriptor releases the flock, so the lock lasts exactly as long as this
    // object.
    ~CounterLock() { ::close(fd_); }
    CounterLock(const CounterLock&) = delete;
    CounterLock& operator=(const CounterLock&) = delete;

private:
    static constexpr auto kWait = std::chrono::seconds(30);

    [[noreturn]] void refuse(const std::filesystem::path& file) {
        // errno is copied before close, because close may change it.
        const std::string reason = std::strerror(errno);
        if (fd_ >= 0) ::close(fd_);
        throw webauthn::failedError("The passkey's counter cannot be locked: " + file.string() + ": " + reason);
    }

    int fd_ = -1;
};

}  // namespace

// Asks the bus daemon about the name instead of calling the Secret Service itself: first whether
// the name has an owner, then whether it is listed as activatable. A failed call returns null and
// counts as not present.
bool SecretServicePasskeys::available(std::string& missing) {
    GError* error = nullptr;
    std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        std::unique_ptr<GError, GErrorFree> owned(error);
        missing = std::string("no session bus (") + (error ? error->message : "unknown") + ")";
        return false;
    }
    auto ask = [&](const char* method, GVariant* arguments) -> GVariant* {
        // Each call waits at most 5000 ms. Its error is discarded, because a null reply is simply
        // treated as no answer.
        return g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", method, arguments, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    };
    bool present = false;
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kSecretsName))) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        present = has;
    }
    if (!present) {
        if (GVariant* names = ask("ListActivatableNames", nullptr)) {
            GVariantIter* iter = nullptr;
            const char* name = nullptr;
            // The "&s" format borrows each string from the variant, so name needs no free; the
            // loop stops early only in effect, once present is true.
            g_variant_get(names, "(as)", &iter);
            while (g_variant_iter_next(iter, "&s", &name)) present = present || g_strcmp0(name, kSecretsName) == 0;
            g_variant_iter_free(iter);
            g_variant_unref(names);
        }
    }
    if (!present) missing = "no Secret Service (org.freedesktop.secrets) on the session bus";
    return present;
}

// The private key is stored as base64 text. The local string copy is wiped with OPENSSL_cleanse
// right after the SecretValue is made, and created is the current wall-clock time in microseconds.
void SecretServicePasskeys::store(const Credential& credential, const Bytes& privateKey) {
    auto service = openService();
    const auto attributes = attributesOf(credential, std::to_string(g_get_real_time()));
    std::string secret = base64::encode(privateKey);
    // A length of -1 lets libsecret take the length from the null-terminated text.
    std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(secret.c_str(), -1, "text/plain"));
    OPENSSL_cleanse(secret.data(), secret.size());
    const std::string label = "Passkey for " + credential.rpId + " (" + credential.userName + ")";
    GError* error = nullptr;
    if (!secret_service_store_sync(service.get(), passkeySchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value.get(), nullptr, &error))
        fail("did not keep the passkey", error);
}

// Searches without loading secrets and without the counter lock. A locked keyring with no readable
// match throws instead of returning false.
bool SecretServicePasskeys::find(const std::string& rpId, const std::vector<Bytes>& allowed) {
    auto service = openService();
    return !search(service.get(), rpId, allowed, false).empty();
}

std::optional<SecretServicePasskeys::Used> SecretServicePasskeys::useNewest(const std::string& rpId,
                                                                            const std::vector<Bytes>& allowed) {
    // The connection is opened before the lock is taken, so the lock is not held while connecting.
    auto service = openService();
    // The search reads the counter afresh under the lock (every search makes
    // new item proxies, which read the attributes from the service).
    CounterLock lock;
    auto found = search(service.get(), rpId, allowed, true);
    if (found.empty()) return std::nullopt;
    // search sorts oldest first, so back() is the newest admitted credential.
    auto& newest = found.back();
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(newest.item.get()));
    const char* text = value ? secret_value_get_text(value.get()) : nullptr;
    // A missing secret, a non-text secret and one that is not base64 all end in the same
    // unreadable-passkey error.
    auto key = text ? base64::decode(text) : std::nullopt;
    if (!key) throw webauthn::failedError("The keyring of this computer holds an unreadable passkey.");
    // The counter is raised and kept before the signature leaves, so no two
    // assertions can carry the same count.
    if (newest.credential.signCount == UINT32_MAX) throw webauthn::failedError("This passkey's counter is used up.");
    // The check above stops at UINT32_MAX, where one more would wrap to 0 and repeat an earlier
    // count.
    ++newest.credential.signCount;
    // The original created time is reused, so the item keeps its place among the relying party's
    // credentials.
    const auto attributes = attributesOf(newest.credential, newest.created);
    GError* error = nullptr;
    if (!secret_item_set_attributes_sync(newest.item.get(), passkeySchema(), attributes.get(), nullptr, &error))
        fail("did not keep the passkey's counter", error);
    // The lock is released on return, only after the raised count has been stored.
    return Used{newest.credential, std::move(*key)};
}

// Passes an empty allow list, which admits every credential, and does not load secrets.
std::vector<SecretServicePasskeys::Credential> SecretServicePasskeys::credentials(const std::string& rpId) {
    auto service = openService();
    std::vector<Credential> out;
    for (auto& f : search(service.get(), rpId, {}, false)) out.push_back(std::move(f.credential));
    return out;
}

}  // namespace tavrin::linux_
