/*
 * Runs WebAuthn registration and sign-in ceremonies on a FIDO2 security key through libfido2. Keys
 * are found and opened through a SecurityKeyDevices object, which is USB enumeration by default.
 * The first key found is opened with the configured timeout and recorded in waiting_, so that
 * cancelAll can interrupt it from another thread. Before each ceremony, pinFor decides whether a
 * PIN is needed; if it is, pinFor asks on the main queue while the calling thread polls for the
 * answer, a cancel or the deadline. makeCredential and getAssertion build the libfido2 request,
 * run it on the device and turn failure statuses into webauthn errors through fail.
 */
#include "platform/linux/Fido2SecurityKeys.hpp"

#include "platform/shared/WebAuthnCrypto.hpp"

#include <tavrin/Log.hpp>

#include <fido.h>
#include <fido/es256.h>

#include <algorithm>
#include <chrono>
#include <future>

namespace tavrin::linux_ {
namespace {

// User denial and keepalive cancel become a cancel error. Each other listed status gets a fixed
// message, and any remaining status carries fido_strerr's text. The function never returns, so a
// caller can end its path with it.
[[noreturn]] void fail(int status, const std::string& rpId) {
    switch (status) {
    case FIDO_ERR_OPERATION_DENIED:
    case FIDO_ERR_KEEPALIVE_CANCEL:
        throw webauthn::canceledError();
    // The relying party identifier appears in the message only for this status.
    case FIDO_ERR_NO_CREDENTIALS:
        throw webauthn::failedError("This security key holds no passkey for \"" + rpId + "\".");
    case FIDO_ERR_UNSUPPORTED_ALGORITHM:
        throw webauthn::failedError("The security key supports none of the requested algorithms.");
    case FIDO_ERR_ACTION_TIMEOUT:
    case FIDO_ERR_USER_ACTION_TIMEOUT:
        throw webauthn::failedError("The security key was not touched in time.");
    case FIDO_ERR_PIN_INVALID:
        throw webauthn::failedError("The security key's PIN was wrong.");
    case FIDO_ERR_PIN_BLOCKED:
    case FIDO_ERR_PIN_AUTH_BLOCKED:
        throw webauthn::failedError("The security key's PIN is blocked.");
    case FIDO_ERR_UV_BLOCKED:
    case FIDO_ERR_UV_INVALID:
        throw webauthn::failedError("The security key did not recognise the user.");
    case FIDO_ERR_PIN_REQUIRED:
        throw webauthn::failedError("The security key needs its PIN.");
    default:
        throw webauthn::failedError(std::string("The security key failed: ") + fido_strerr(status) + ".");
    }
}

// fido_init runs once per process, however many instances and enumerations call this.
void once() {
    static std::once_flag flag;
    std::call_once(flag, [] { fido_init(0); });
}

class UsbSecurityKeys final : public SecurityKeyDevices {
public:
    // Lists at most kMax (16) devices, in manifest order. If allocation or the manifest fails, the
    // result is an empty list rather than an error, which anyPresent and openFirst read as no key
    // plugged in.
    std::vector<std::string> present() override {
        once();
        constexpr std::size_t kMax = 16;
        fido_dev_info_t* list = fido_dev_info_new(kMax);
        std::size_t found = 0;
        std::vector<std::string> paths;
        if (list && fido_dev_info_manifest(list, kMax, &found) == FIDO_OK)
            for (std::size_t i = 0; i < found; ++i) paths.emplace_back(fido_dev_info_path(fido_dev_info_ptr(list, i)));
        fido_dev_info_free(&list, kMax);
        return paths;
    }
    // Returns libfido2's status unchanged; openFirst turns any non-OK status into an error.
    int open(fido_dev* device, const std::string& path) override { return fido_dev_open(device, path.c_str()); }
};

}  // namespace

std::shared_ptr<SecurityKeyDevices> usbSecurityKeys() { return std::make_shared<UsbSecurityKeys>(); }

// Carries the owner alongside the handle so that the deleter built in openFirst can reach the
// owner's mutex_ and waiting_.
struct Fido2SecurityKeys::Device {
    fido_dev_t* dev = nullptr;
    Fido2SecurityKeys* owner = nullptr;
};

Fido2SecurityKeys::Fido2SecurityKeys(std::shared_ptr<SecurityKeyDevices> devices,
                                     std::shared_ptr<platform::MainQueue> mainQueue,
                                     std::shared_ptr<SecurityKeyPinPrompt> pinPrompt, int timeoutMs)
    : devices_(std::move(devices)), mainQueue_(std::move(mainQueue)), pinPrompt_(std::move(pinPrompt)),
      timeoutMs_(timeoutMs) {
    once();
}

bool Fido2SecurityKeys::anyPresent() { return !devices_->present().empty(); }

// The returned deleter removes the handle from waiting_ under mutex_ before closing and freeing
// it, so cancelAll never touches a freed device. It throws when no key is present, when allocation
// fails or when opening fails; on each of those paths the handle never enters waiting_.
std::unique_ptr<Fido2SecurityKeys::Device, void (*)(Fido2SecurityKeys::Device*)> Fido2SecurityKeys::openFirst() {
    auto close = [](Device* d) {
        {
            std::lock_guard lock(d->owner->mutex_);
            d->owner->waiting_.erase(d->dev);
        }
        fido_dev_close(d->dev);
        fido_dev_free(&d->dev);
        delete d;
    };
    const auto paths = devices_->present();
    if (paths.empty()) throw webauthn::failedError("No security key is plugged in.");
    auto* raw = new Device{fido_dev_new(), this};
    if (!raw->dev) {
        delete raw;
        throw webauthn::failedError("The security key cannot be used: out of memory.");
    }
    // Only the first path is tried. With two keys plugged in, the second is never used.
    const int status = devices_->open(raw->dev, paths.front());
    if (status != FIDO_OK) {
        fido_dev_free(&raw->dev);
        delete raw;
        throw webauthn::failedError(std::string("The security key cannot be opened: ") + fido_strerr(status) + ".");
    }
    fido_dev_set_timeout(raw->dev, timeoutMs_);
    // A handle is registered only after it opened and got its timeout, so cancelAll reaches opened
    // devices only.
    std::lock_guard lock(mutex_);
    waiting_.insert(raw->dev);
    return {raw, close};
}

// Bumps the counter that pinFor polls, which cancels a PIN wait even though no device call is in
// flight. It then cancels every device currently registered in waiting_.
void Fido2SecurityKeys::cancelAll() {
    ++cancellations_;
    std::lock_guard lock(mutex_);
    for (auto* dev : waiting_) fido_dev_cancel(dev);
}

// Returns no PIN in two cases: the key has none, or the key verifies the user itself and there is
// no prompt. It throws when a PIN is needed but no prompt exists. Otherwise it asks on the main
// queue and blocks the caller until an answer, a cancel or the deadline.
std::optional<std::string> Fido2SecurityKeys::pinFor(Device& device) {
    if (!fido_dev_has_pin(device.dev)) return std::nullopt;
    // A key with its own verification (a fingerprint) needs no PIN.
    if (fido_dev_has_uv(device.dev) && !pinPrompt_) return std::nullopt;
    if (!pinPrompt_) throw webauthn::failedError("This security key needs its PIN, and this app cannot ask for it.");
    std::optional<int> retries;
    int left = -1;
    // retries stays empty when the count cannot be read or is negative, so the prompt then gets no
    // number to show.
    if (fido_dev_get_retry_count(device.dev, &left) == FIDO_OK && left >= 0) retries = left;
    // Snapshot of the counter; any cancelAll after this point makes the two values differ.
    const unsigned cancellations = cancellations_;
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    // The once_flag lets only the first answer reach the promise. A second set_value would throw,
    // because a std::promise can be satisfied only once.
    mainQueue_->async([prompt = pinPrompt_, retries, answer] {
        auto once = std::make_shared<std::once_flag>();
        prompt->askPin(retries, [answer, once](std::optional<std::string> pin) {
            std::call_once(*once, [&] { answer->set_value(std::move(pin)); });
        });
    });
    // The worker waits for the user, but not past a cancel, the authenticator's
    // end (which cancels) or the key's own time for the ceremony.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    // Polls every 100 ms. For example, with timeoutMs_ at 30000 the caller checks for a cancel
    // about 300 times and gives up once 30 s have passed.
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (cancellations_ != cancellations) throw webauthn::canceledError();
        if (std::chrono::steady_clock::now() >= deadline)
            throw webauthn::failedError("The security key's PIN was not entered in time.");
    }
    auto pin = future.get();
    // An empty answer from the prompt means the user declined, and it is reported as a cancel.
    if (!pin) throw webauthn::canceledError();
    return pin;
}

// Runs after the page's algorithms are filtered, keeping their order. The device is opened and a
// PIN obtained once, then a fresh credential is tried for each algorithm. An unsupported algorithm
// moves on to the next; any other failure stops the loop. Success returns the credential id and
// the raw authenticator data.
Fido2SecurityKeys::Made Fido2SecurityKeys::makeCredential(const platform::SecurityKeyRegistrationRequest& request,
                                                          const Bytes& clientDataHash) {
    const auto& rpId = request.relyingPartyIdentifier;
    // The algorithms libfido2 can ask a key for, in the page's order.
    std::vector<int> algorithms;
    for (auto alg : request.credentialParameters)
        if (alg == COSE_ES256 || alg == COSE_RS256 || alg == COSE_EDDSA || alg == COSE_ES384)
            algorithms.push_back(static_cast<int>(alg));
    // A request naming no algorithm gets ES256. A request naming only algorithms outside these
    // four throws on the next line, before any key is opened.
    if (request.credentialParameters.empty()) algorithms.push_back(COSE_ES256);
    if (algorithms.empty()) throw webauthn::failedError("The security key supports none of the requested algorithms.");

    auto device = openFirst();
    const auto pin = pinFor(*device);
    // This starting value means that when every algorithm is refused, fail reports an unsupported
    // algorithm.
    int status = FIDO_ERR_UNSUPPORTED_ALGORITHM;
    for (int algorithm : algorithms) {
        std::unique_ptr<fido_cred_t, void (*)(fido_cred_t*)> cred(fido_cred_new(),
                                                                 [](fido_cred_t* c) { fido_cred_free(&c); });
        if (!cred || fido_cred_set_type(cred.get(), algorithm) != FIDO_OK ||
            fido_cred_set_clientdata_hash(cred.get(), clientDataHash.data(), clientDataHash.size()) != FIDO_OK ||
            fido_cred_set_rp(cred.get(), rpId.c_str(), rpId.c_str()) != FIDO_OK ||
            fido_cred_set_user(cred.get(), request.userID.data(), request.userID.size(), request.name.c_str(),
                               request.displayName.c_str(), nullptr) != FIDO_OK)
            throw webauthn::failedError("The security key request could not be made.");
        // Without a PIN, built-in user verification is requested only when the key offers it.
        if (!pin && fido_dev_has_uv(device->dev)) fido_cred_set_uv(cred.get(), FIDO_OPT_TRUE);
        status = fido_dev_make_cred(device->dev, cred.get(), pin ? pin->c_str() : nullptr);
        if (status == FIDO_ERR_UNSUPPORTED_ALGORITHM) continue;
        if (status != FIDO_OK) break;
        const auto* id = fido_cred_id_ptr(cred.get());
        const auto* authData = fido_cred_authdata_raw_ptr(cred.get());
        if (!id || !authData) throw webauthn::failedError("The security key gave no credential.");
        return Made{Bytes(id, id + fido_cred_id_len(cred.get())),
                    Bytes(authData, authData + fido_cred_authdata_raw_len(cred.get()))};
    }
    // Reached with the last refusal when every algorithm was refused, or with the failure that
    // broke the loop.
    fail(status, rpId);
}

// Restricts the assertion to USB-reachable credentials, then opens the key and gets a PIN the same
// way registration does. It reads the first statement the key returns, unwrapping libfido2's CBOR
// copy of the authenticator data.
Fido2SecurityKeys::Got Fido2SecurityKeys::getAssertion(const platform::SecurityKeyAssertionRequest& request,
                                                       const Bytes& clientDataHash) {
    const auto& rpId = request.relyingPartyIdentifier;
    std::unique_ptr<fido_assert_t, void (*)(fido_assert_t*)> assertion(fido_assert_new(),
                                                                      [](fido_assert_t* a) { fido_assert_free(&a); });
    if (!assertion || fido_assert_set_rp(assertion.get(), rpId.c_str()) != FIDO_OK ||
        fido_assert_set_clientdata_hash(assertion.get(), clientDataHash.data(), clientDataHash.size()) != FIDO_OK)
        throw webauthn::failedError("The security key request could not be made.");
    // Only credentials a USB key can answer for: a descriptor that names its
    // transports and leaves USB out belongs to a key this computer cannot reach.
    std::size_t usable = 0;
    // A descriptor listing no transports counts as USB. For example, with one descriptor naming
    // only other transports and one naming none, usable ends at 1.
    for (const auto& d : request.allowedCredentials) {
        const bool usb = d.transports.empty() || std::find(d.transports.begin(), d.transports.end(),
                                                           platform::SecurityKeyTransport::usb) != d.transports.end();
        if (!usb) continue;
        if (fido_assert_allow_cred(assertion.get(), d.credentialID.data(), d.credentialID.size()) != FIDO_OK)
            throw webauthn::failedError("The security key request could not be made.");
        ++usable;
    }
    // An empty allow list sets no credential restriction at all. This throws only when a list was
    // given but nothing in it is reachable over USB.
    if (!request.allowedCredentials.empty() && usable == 0)
        throw webauthn::failedError("None of the allowed security keys can be reached over USB.");

    auto device = openFirst();
    const auto pin = pinFor(*device);
    if (!pin && fido_dev_has_uv(device->dev)) fido_assert_set_uv(assertion.get(), FIDO_OPT_TRUE);
    const int status = fido_dev_get_assert(device->dev, assertion.get(), pin ? pin->c_str() : nullptr);
    if (status != FIDO_OK) fail(status, rpId);
    // A successful call that yields zero statements is reported as no credentials.
    if (fido_assert_count(assertion.get()) == 0) fail(FIDO_ERR_NO_CREDENTIALS, rpId);
    // Only statement 0 is read, even when the key returned several.
    const auto* id = fido_assert_id_ptr(assertion.get(), 0);
    const auto* wrapped = fido_assert_authdata_ptr(assertion.get(), 0);
    const auto* sig = fido_assert_sig_ptr(assertion.get(), 0);
    if (!id || !wrapped || !sig) throw webauthn::failedError("The security key gave no assertion.");
    // libfido2 keeps the authenticator data as the CBOR byte string the key sent.
    const auto authData =
        webauthn::cborByteString(Bytes(wrapped, wrapped + fido_assert_authdata_len(assertion.get(), 0)));
    // cborByteString gives nothing when the bytes are not a CBOR byte string, and that case ends
    // the ceremony here.
    if (!authData) throw webauthn::failedError("The security key gave unreadable authenticator data.");
    Got got{Bytes(id, id + fido_assert_id_len(assertion.get(), 0)), *authData,
            Bytes(sig, sig + fido_assert_sig_len(assertion.get(), 0)), std::nullopt};
    // A missing or zero-length user handle leaves userHandle as nullopt.
    if (const auto* user = fido_assert_user_id_ptr(assertion.get(), 0); user && fido_assert_user_id_len(assertion.get(), 0))
        got.userHandle = Bytes(user, user + fido_assert_user_id_len(assertion.get(), 0));
    return got;
}

}  // namespace tavrin::linux_
