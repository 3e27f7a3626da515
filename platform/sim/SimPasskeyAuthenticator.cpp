/*
 * Simulates a passkey authenticator. performRequests() records each run, then either posts it to
 * the main queue or parks it in held_ until finishRun(). execute() takes a snapshot of the script,
 * picks one offered request, registers or asserts, and reports to the delegate. Registration makes
 * a random credential id and a new private key and returns a "none" attestation; assertion finds a
 * stored credential, raises its counter and signs. script_, held_, runs_ and credentials_ are
 * guarded by mutex_; each change to credentials_ is followed by save(), which rewrites the whole
 * JSON store, and load() reads that store once, at construction.
 */
#include "platform/sim/SimPasskeyAuthenticator.hpp"

#include "core/Base64.hpp"
#include "platform/shared/WebAuthnCrypto.hpp"

#include <boost/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tavrin::sim {
namespace {

std::string originFor(const SimPasskeyAuthenticator::Script& script, const std::string& rpId) {
    return script.origin.value_or("https://" + rpId);
}

}  // namespace

// Shared by the posted task or held_ and execute(); record indexes runs_, which is only appended
// to, so the index stays valid.
struct SimPasskeyAuthenticator::Run {
    std::vector<platform::AuthorizationRequest> requests;
    std::shared_ptr<platform::AuthorizationControllerDelegate> delegate;
    std::shared_ptr<platform::AuthorizationPresentationContextProviding> presentation;
    std::size_t record = 0;
};


// storeFile_ is set before the body runs; load() can read it without the lock because nothing else
// can reach the object yet.
SimPasskeyAuthenticator::SimPasskeyAuthenticator(std::shared_ptr<platform::MainQueue> mainQueue,
                                                 std::filesystem::path storeDirectory)
    : mainQueue_(std::move(mainQueue)), storeFile_(std::move(storeDirectory) / "SimPasskeys" / "credentials.json") {
    load();
}

SimPasskeyAuthenticator::~SimPasskeyAuthenticator() = default;

bool SimPasskeyAuthenticator::servicesAvailable() const {
    std::lock_guard lock(mutex_);
    return script_.servicesAvailable;
}

void SimPasskeyAuthenticator::setScript(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

SimPasskeyAuthenticator::Script SimPasskeyAuthenticator::script() const {
    std::lock_guard lock(mutex_);
    return script_;
}

std::size_t SimPasskeyAuthenticator::pendingRuns() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

std::vector<SimPasskeyAuthenticator::RunRecord> SimPasskeyAuthenticator::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

std::vector<SimPasskeyAuthenticator::StoredCredential> SimPasskeyAuthenticator::credentials() const {
    std::lock_guard lock(mutex_);
    std::vector<StoredCredential> out;
    // Only the public info is copied out; private keys do not leave through this accessor.
    for (const auto& c : credentials_) out.push_back(c.info);
    return out;
}

void SimPasskeyAuthenticator::performRequests(
    std::vector<platform::AuthorizationRequest> requests,
    std::shared_ptr<platform::AuthorizationControllerDelegate> delegate,
    std::shared_ptr<platform::AuthorizationPresentationContextProviding> presentation) {
    auto run = std::make_shared<Run>();
    run->requests = std::move(requests);
    run->delegate = std::move(delegate);
    run->presentation = std::move(presentation);
    bool hold = false;
    {
        std::lock_guard lock(mutex_);
        // The index is taken and the record appended under one lock, so concurrent calls get
        // distinct, consecutive indexes.
        run->record = runs_.size();
        runs_.push_back(RunRecord{run->requests, std::nullopt});
        // holdRuns is read when the run is requested, so a later setScript() neither holds nor
        // releases runs already made.
        hold = script_.holdRuns;
        if (hold) held_.push_back(run);
    }
    if (hold) return;
    // A run posted before the authenticator went away simply never reports.
    mainQueue_->async([weak = weak_from_this(), run] {
        if (auto self = weak.lock()) self->execute(run);
    });
}

void SimPasskeyAuthenticator::finishRun(std::size_t index) {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(mutex_);
        // An index past the end, including any index when nothing is held, does nothing.
        if (index >= held_.size()) return;
        run = held_[index];
        // Erasing shifts the later held runs down, so calling finishRun(0) twice finishes the two
        // oldest in turn.
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    // Runs synchronously, so any delegate report happens before finishRun() returns.
    execute(run);
}

void SimPasskeyAuthenticator::execute(const std::shared_ptr<Run>& run) {
    std::optional<platform::PresentationAnchor> anchor;
    // The anchor is fetched outside the lock, so a provider that calls back into this
    // authenticator does not deadlock on mutex_.
    if (run->presentation) anchor = run->presentation->presentationAnchor();
    // One copy of the script serves the whole run, so a setScript() during the ceremony cannot mix
    // settings.
    const Script script = [&] {
        std::lock_guard lock(mutex_);
        runs_[run->record].anchor = anchor;
        return script_;
    }();
    // Without a delegate, the run is recorded with its anchor but makes and stores no credential.
    if (!run->delegate) return;

    auto report = [&](const Error& error) { run->delegate->didCompleteWithError(error); };
    // A scripted cancel reports before any request is examined, so no credential is created or
    // used.
    if (script.userAction == UserAction::cancel) return report(webauthn::canceledError());

    // The user answers with the kind the script names; the run offers one
    // request of each kind.
    const auto kind = script.answeringKind;
    const platform::AuthorizationRequest* chosen = nullptr;
    for (const auto& request : run->requests) {
        const bool isPlatform = std::holds_alternative<platform::PlatformRegistrationRequest>(request) ||
                                std::holds_alternative<platform::PlatformAssertionRequest>(request);
        // Takes the first request whose platform-ness matches the kind: with a security-key
        // registration followed by a platform assertion and kind platform, the assertion is
        // chosen.
        if (isPlatform == (kind == Kind::platform)) {
            chosen = &request;
            break;
        }
    }
    if (!chosen) return report(webauthn::notHandledError("No request of this authenticator kind was offered."));

    std::optional<platform::AuthorizationCredential> credential;
    try {
        const bool isRegistration = std::holds_alternative<platform::PlatformRegistrationRequest>(*chosen) ||
                                    std::holds_alternative<platform::SecurityKeyRegistrationRequest>(*chosen);
        // Whether a credential is registered or asserted follows from the chosen request, not from
        // the script.
        credential = isRegistration ? registration(*chosen, kind, script) : assertion(*chosen, kind, script);
    } catch (const Error& e) {
        return report(e);
    } catch (const std::exception& e) {
        return report(webauthn::failedError(e.what()));
    }
    // Reached only when registration() or assertion() returned, so credential holds a value.
    run->delegate->didCompleteWithAuthorization(*credential);
}

platform::AuthorizationCredential SimPasskeyAuthenticator::registration(const platform::AuthorizationRequest& request,
                                                                        Kind kind, const Script& script) {
    std::string rpId, userName;
    Bytes challenge, userID;
    // Platform registrations keep this default; only a security-key request can select another
    // algorithm.
    std::int64_t algorithm = webauthn::kES256;
    if (const auto* r = std::get_if<platform::PlatformRegistrationRequest>(&request)) {
        rpId = r->relyingPartyIdentifier, challenge = r->challenge, userName = r->name, userID = r->userID;
    } else {
        const auto& s = std::get<platform::SecurityKeyRegistrationRequest>(request);
        rpId = s.relyingPartyIdentifier, challenge = s.challenge, userName = s.name, userID = s.userID;
        // The first algorithm this key knows, in the page's order of preference.
        const auto chosen = webauthn::chooseAlgorithm(s.credentialParameters);
        if (!chosen) throw webauthn::failedError("The security key supports none of the requested algorithms.");
        algorithm = *chosen;
    }

    Credential stored;
    // A new credential starts at sign count 0 with a 32-byte random id; its user handle is the
    // request's userID.
    stored.info = StoredCredential{rpId, kind, webauthn::randomBytes(32), userID, userName, algorithm, 0};
    stored.privateKey = webauthn::generatePrivateKey(algorithm);

    const auto& id = stored.info.credentialId;
    // The registration data attests the new id and its public key, with the user flagged as
    // present and verified.
    const auto authData =
        webauthn::authenticatorData(rpId, webauthn::kUserPresent | webauthn::kUserVerified, stored.info.signCount,
                                    webauthn::AttestedCredential{id, webauthn::cosePublicKey(stored.privateKey, algorithm)});
    const auto client = webauthn::clientData("webauthn.create", challenge, originFor(script, rpId));
    const auto attestation = webauthn::noneAttestationObject(authData);
    {
        std::lock_guard lock(mutex_);
        credentials_.push_back(stored);
        save();
    }
    // The result type follows the answering kind; both types carry the same id, client data and
    // attestation.
    if (kind == Kind::platform) return platform::PlatformCredentialRegistration{id, client, attestation};
    return platform::SecurityKeyCredentialRegistration{id, client, attestation};
}

platform::AuthorizationCredential SimPasskeyAuthenticator::assertion(const platform::AuthorizationRequest& request,
                                                                     Kind kind, const Script& script) {
    std::string rpId;
    Bytes challenge;
    std::vector<Bytes> allowed;
    if (const auto* r = std::get_if<platform::PlatformAssertionRequest>(&request)) {
        rpId = r->relyingPartyIdentifier, challenge = r->challenge;
        // Only the ids of allowed descriptors are kept; an empty list lets any credential of this
        // relying party and kind match.
        for (const auto& d : r->allowedCredentials) allowed.push_back(d.credentialID);
    } else {
        const auto& s = std::get<platform::SecurityKeyAssertionRequest>(request);
        rpId = s.relyingPartyIdentifier, challenge = s.challenge;
        for (const auto& d : s.allowedCredentials) allowed.push_back(d.credentialID);
    }

    Credential used;
    {
        std::lock_guard lock(mutex_);
        Credential* match = nullptr;
        // The newest credential of the relying party that the page allows.
        for (auto it = credentials_.rbegin(); it != credentials_.rend() && !match; ++it) {
            if (it->info.rpId != rpId || it->info.kind != kind) continue;
            // An empty allowed list accepts any candidate; otherwise the id must equal one of the
            // listed ids.
            bool ok = allowed.empty();
            for (const auto& a : allowed) ok = ok || a == it->info.credentialId;
            if (ok) match = &*it;
        }
        if (!match) throw webauthn::failedError("No passkey for \"" + rpId + "\" matches the request.");
        // The counter is raised and saved before signing, so from a stored count of 0 two
        // assertions report 1, then 2.
        ++match->info.signCount;
        save();
        // The copy leaves the lock, so signing below works on a fixed snapshot.
        used = *match;
    }

    const auto authData = webauthn::authenticatorData(
        rpId, webauthn::kUserPresent | webauthn::kUserVerified, used.info.signCount);
    const auto client = webauthn::clientData("webauthn.get", challenge, originFor(script, rpId));
    // Signs the authenticator data together with the SHA-256 hash of the client data.
    const auto signature = webauthn::assertionSignature(used.privateKey, authData, webauthn::sha256(client));

    std::optional<Bytes> userHandle;
    // An empty stored user handle is reported as absent, not as empty bytes.
    if (!used.info.userHandle.empty()) userHandle = used.info.userHandle;
    if (kind == Kind::platform)
        return platform::PlatformCredentialAssertion{used.info.credentialId, client, userHandle, authData, signature};
    return platform::SecurityKeyCredentialAssertion{used.info.credentialId, client, userHandle, authData, signature};
}

void SimPasskeyAuthenticator::load() {
    std::ifstream in(storeFile_, std::ios::binary);
    // No store file means starting with no credentials.
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code ec;
    const auto value = boost::json::parse(text.str(), ec);
    // A store this authenticator cannot read holds no usable credential.
    if (ec || !value.is_array()) return;
    for (const auto& entry : value.get_array()) {
        if (!entry.is_object()) continue;
        const auto& o = entry.get_object();
        auto text = [&](const char* key) -> std::optional<std::string> {
            const auto* v = o.if_contains(key);
            return v && v->is_string() ? std::optional<std::string>(std::string(v->get_string())) : std::nullopt;
        };
        auto number = [&](const char* key) -> std::optional<std::int64_t> {
            const auto* v = o.if_contains(key);
            return v && v->is_int64() ? std::optional<std::int64_t>(v->get_int64()) : std::nullopt;
        };
        const auto rpId = text("rpId"), kind = text("kind"), id = text("credentialId"), user = text("userHandle"),
                   name = text("userName"), key = text("privateKey");
        const auto alg = number("alg"), count = number("signCount");
        // An entry missing any field, or holding a field of the wrong JSON type, is skipped; the
        // rest of the store still loads.
        if (!rpId || !kind || !id || !user || !name || !key || !alg || !count) continue;
        const auto idBytes = base64::decode(*id), userBytes = base64::decode(*user), keyBytes = base64::decode(*key);
        // Bad base64, or a count outside the 32-bit range, drops the entry: 4294967296 is skipped
        // rather than wrapped to 0.
        if (!idBytes || !userBytes || !keyBytes || *count < 0 || *count > 0xFFFFFFFFLL) continue;
        // Any kind other than "securityKey" loads as platform, which matches the two strings
        // save() writes.
        credentials_.push_back(Credential{
            StoredCredential{*rpId, *kind == "securityKey" ? Kind::securityKey : Kind::platform, *idBytes,
                             *userBytes, *name, *alg, static_cast<std::uint32_t>(*count)},
            *keyBytes});
    }
}

// Rewrites the full list every time; both callers hold mutex_, so the list cannot change during
// the write.
void SimPasskeyAuthenticator::save() const {
    boost::json::array out;
    for (const auto& c : credentials_) {
        boost::json::object o;
        o["rpId"] = c.info.rpId;
        o["kind"] = c.info.kind == Kind::securityKey ? "securityKey" : "platform";
        o["credentialId"] = base64::encode(c.info.credentialId);
        o["userHandle"] = base64::encode(c.info.userHandle);
        o["userName"] = c.info.userName;
        o["alg"] = c.info.algorithm;
        o["signCount"] = static_cast<std::int64_t>(c.info.signCount);
        o["privateKey"] = base64::encode(c.privateKey);
        out.push_back(std::move(o));
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto folder = storeFile_.parent_path();
    // Folder and permission errors are only collected in ec; a missing folder shows up as the open
    // failure below.
    fs::create_directories(folder, ec);
    // Private keys: the folder and the file are the owner's alone.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    // Writing to a side file and renaming it over the store means a failed write leaves the
    // previous store intact.
    const auto temp = storeFile_.string() + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        if (!file) throw std::runtime_error("simulated authenticator: cannot write " + temp);
        // Permissions are narrowed before any key bytes are written.
        fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
        file << boost::json::serialize(out);
        // A failed flush means the data may not all be written, so this throws before the rename
        // can replace the store.
        if (!file.flush()) throw std::runtime_error("simulated authenticator: cannot write " + temp);
    }
    fs::rename(temp, storeFile_, ec);
    if (ec) throw std::runtime_error("simulated authenticator: cannot replace " + storeFile_.string());
}

}  // namespace tavrin::sim
