/*
 * A software FIDO2 authenticator that libfido2 drives through custom HID I/O callbacks. Each
 * instance registers a path in a process-wide registry, and open() installs ioOpen/ioRead/ioWrite
 * so libfido2 reaches the object through that path. write() reassembles CTAPHID frames and
 * handle() answers INIT at once or parks a CBOR request in pending_. read() returns queued
 * packets, runs the pending request through ctap() (waiting for touch and sending keepalives when
 * configured) and queue() splits each reply into 64-byte packets. ctap() dispatches to getInfo,
 * makeCredential, getAssertion and clientPin, which keep credentials, the PIN token and the retry
 * count inside the object under mutex_.
 */
#include "support/SoftwareSecurityKey.hpp"

#include "platform/shared/WebAuthnCrypto.hpp"

#include <cbor.h>
#include <fido.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace tavrin::test {
namespace {

// CTAPHID commands (with the init bit) and CTAP2 status codes.
constexpr std::uint8_t kInit = 0x86, kCbor = 0x90, kCancel = 0x91, kKeepAlive = 0xBB, kError = 0xBF;
// CTAP2 status bytes go first in every reply; reply() puts kOk there on success.
constexpr std::uint8_t kOk = 0x00, kInvalidCbor = 0x12, kMissingParameter = 0x14, kUnsupportedAlgorithm = 0x26,
                       kOperationDenied = 0x27, kUnsupportedOption = 0x2B, kKeepAliveCancel = 0x2D,
                       kNoCredentials = 0x2E, kPinRequired = 0x36, kInvalidCommand = 0x01, kPinInvalid = 0x31,
                       kPinAuthInvalid = 0x33, kPinBlocked = 0x32;
// The channel a host uses before INIT hands it one; handle() refuses CBOR requests on it.
constexpr std::uint32_t kBroadcast = 0xFFFFFFFF;
// An init packet has 7 header bytes and a continuation packet has 5, so a frame carries 57 bytes
// in its first packet and 59 in each later one.
constexpr std::size_t kReport = 64;

// Drops one libcbor reference, so Cbor owns exactly one reference to its item.
struct CborFree {
    void operator()(cbor_item_t* p) const { cbor_decref(&p); }
};
using Cbor = std::unique_ptr<cbor_item_t, CborFree>;

// Thrown anywhere below ctap(), which turns it into a one-byte error reply.
struct Status {
    std::uint8_t code;
};

// CBOR stores a negative integer n as -1-n, so a stored 24 reads back as -25.
std::optional<std::int64_t> integer(const cbor_item_t* item) {
    if (cbor_isa_uint(item)) return static_cast<std::int64_t>(cbor_get_int(item));
    if (cbor_isa_negint(item)) return -1 - static_cast<std::int64_t>(cbor_get_int(item));
    return std::nullopt;
}

// Yields an empty string for a missing or non-text item; makeCredential treats an empty rpId as
// missing.
std::string text(const cbor_item_t* item) {
    if (!item || !cbor_isa_string(item) || !cbor_string_is_definite(item)) return {};
    return std::string(reinterpret_cast<const char*>(cbor_string_handle(item)), cbor_string_length(item));
}

// Throws instead of returning empty, so a missing or mistyped required byte field aborts the whole
// command.
Bytes bytes(const cbor_item_t* item) {
    if (!item || !cbor_isa_bytestring(item) || !cbor_bytestring_is_definite(item)) throw Status{kInvalidCbor};
    const auto* data = cbor_bytestring_handle(item);
    return Bytes(data, data + cbor_bytestring_length(item));
}

/// The value under integer key `key` of a map, or null.
cbor_item_t* at(const cbor_item_t* map, std::int64_t key) {
    // Linear scan in which the first matching key wins; a non-integer key reads as nullopt and
    // never matches.
    if (!map || !cbor_isa_map(map)) return nullptr;
    const auto* pairs = cbor_map_handle(map);
    for (std::size_t i = 0; i < cbor_map_size(map); ++i)
        if (integer(pairs[i].key) == key) return pairs[i].value;
    return nullptr;
}

// Non-text keys read as an empty string here.
cbor_item_t* at(const cbor_item_t* map, const std::string& key) {
    if (!map || !cbor_isa_map(map)) return nullptr;
    const auto* pairs = cbor_map_handle(map);
    for (std::size_t i = 0; i < cbor_map_size(map); ++i)
        if (text(pairs[i].key) == key) return pairs[i].value;
    return nullptr;
}

// True only for a CBOR true; an absent options map or key counts as false.
bool flag(const cbor_item_t* options, const char* name) {
    const auto* value = at(options, std::string(name));
    return value && cbor_isa_float_ctrl(value) && cbor_get_bool(value);
}

// cbor_move hands the map its own reference to key and value, so callers pass freshly built items,
// or cbor_incref items still held by a Cbor.
void add(cbor_item_t* map, cbor_item_t* key, cbor_item_t* value) {
    if (!cbor_map_add(map, cbor_pair{.key = cbor_move(key), .value = cbor_move(value)}))
        throw std::runtime_error("CBOR map");
}

cbor_item_t* byteString(const Bytes& b) { return cbor_build_bytestring(b.data(), b.size()); }

// Serializes the map after a kOk byte: a 10-byte map gives an 11-byte reply.
Bytes reply(const Cbor& map) {
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
    const auto length = cbor_serialize_alloc(map.get(), &buffer, &capacity);
    Bytes out(length + 1, kOk);
    std::memcpy(out.data() + 1, buffer, length);
    free(buffer);
    return out;
}

// ClientPIN protocol 1 on OpenSSL.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Parses a DER private key of any type; the result is null if it fails to parse.
Pkey loadKey(const Bytes& der) {
    const unsigned char* p = der.data();
    return Pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

/// The key's public point as the COSE_Key of the PIN protocol (ECDH-ES+HKDF-256).
cbor_item_t* agreementCose(const Bytes& privateKey) {
    // point receives the uncompressed form 0x04‖X‖Y (65 bytes), so bytes 1–32 are X and 33–64 are
    // Y.
    const auto key = loadKey(privateKey);
    unsigned char point[65];
    std::size_t length = 0;
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length);
    // COSE keys: 1 (kty) = 2, 3 (alg) = -25, -1 (crv) = 1, -2 = X, -3 = Y; negint8(n) encodes
    // -1-n.
    auto* map = cbor_new_definite_map(5);
    add(map, cbor_build_uint8(1), cbor_build_uint8(2));
    add(map, cbor_build_uint8(3), cbor_build_negint8(24));  // -25
    add(map, cbor_build_negint8(0), cbor_build_uint8(1));
    add(map, cbor_build_negint8(1), byteString(Bytes(point + 1, point + 33)));
    add(map, cbor_build_negint8(2), byteString(Bytes(point + 33, point + 65)));
    return map;
}

/// SHA-256 of the ECDH x-coordinate between our key and the platform's COSE key.
Bytes sharedSecret(const Bytes& privateKey, const cbor_item_t* platformKey) {
    // Rebuilds the platform's uncompressed point from its COSE -2/-3 coordinates; bytes() throws
    // if either is missing.
    Bytes point{0x04};
    const auto x = bytes(at(platformKey, -2)), y = bytes(at(platformKey, -3));
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    // Imports the raw point as a public EC key on prime256v1 through the OpenSSL 3 parameter
    // builder.
    std::unique_ptr<OSSL_PARAM_BLD, void (*)(OSSL_PARAM_BLD*)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    std::unique_ptr<OSSL_PARAM, void (*)(OSSL_PARAM*)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> fromCtx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                  EVP_PKEY_CTX_free);
    EVP_PKEY* rawPeer = nullptr;
    // A point that cannot be imported is reported as invalid CBOR.
    if (EVP_PKEY_fromdata_init(fromCtx.get()) != 1 ||
        EVP_PKEY_fromdata(fromCtx.get(), &rawPeer, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        throw Status{kInvalidCbor};
    Pkey peer(rawPeer);
    const auto own = loadKey(privateKey);
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(own.get(), nullptr), EVP_PKEY_CTX_free);
    // A P-256 ECDH result is the 32-byte x-coordinate; length is both an input and an output.
    Bytes z(32);
    std::size_t length = z.size();
    if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), z.data(), &length) != 1)
        throw Status{kInvalidCbor};
    return webauthn::sha256(z);
}

/// AES-256-CBC with a zero IV and no padding, as PIN protocol 1 uses it.
Bytes aes(const Bytes& key, const Bytes& data, bool encrypt) {
    // The buffer has one extra block, but with padding off n + m equals data.size().
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char iv[16] = {};
    Bytes out(data.size() + 16);
    int n = 0, m = 0;
    // Input whose length is not a multiple of 16 is rejected before any cipher call.
    if (data.size() % 16 || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1)
        throw Status{kInvalidCbor};
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// Callers pass a 32-byte SHA-256 digest, so 16 bytes are always there.
Bytes left16(const Bytes& b) { return Bytes(b.begin(), b.begin() + 16); }

// Lets the C callbacks, which get only a path or a handle, find the live key; each access holds
// registryMutex.
std::mutex registryMutex;
std::map<std::string, SoftwareSecurityKey*> registry;

// The handle is only compared against registered keys, so a destroyed key yields null and its
// callbacks return -1.
SoftwareSecurityKey* lookup(void* handle) {
    std::lock_guard lock(registryMutex);
    for (auto& [path, key] : registry)
        if (key == handle) return key;
    return nullptr;
}

// The object pointer becomes the handle; an unregistered path gives null.
void* ioOpen(const char* path) {
    std::lock_guard lock(registryMutex);
    const auto it = registry.find(path);
    return it == registry.end() ? nullptr : it->second;
}
// The test owns the key's lifetime, so closing frees nothing.
void ioClose(void*) {}
// Returns the bytes copied, or -1 on timeout or an unknown handle.
int ioRead(void* handle, unsigned char* buffer, size_t length, int ms) {
    auto* key = lookup(handle);
    return key ? key->read(buffer, length, ms) : -1;
}
// Reports the whole length as written, even when write() ignores the report.
int ioWrite(void* handle, const unsigned char* buffer, size_t length) {
    auto* key = lookup(handle);
    if (!key) return -1;
    key->write(buffer, length);
    return static_cast<int>(length);
}

}  // namespace

// The object's address makes the path unique among live instances.
SoftwareSecurityKey::SoftwareSecurityKey(Options options) : options_(std::move(options)) {
    path_ = "software-key:" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    std::lock_guard lock(registryMutex);
    registry[path_] = this;
}

// Unregisters first, so later callbacks find nothing instead of a dead object.
SoftwareSecurityKey::~SoftwareSecurityKey() {
    std::lock_guard lock(registryMutex);
    registry.erase(path_);
}

// The path is listed only while the key is plugged in.
std::vector<std::string> SoftwareSecurityKey::present() {
    std::lock_guard lock(mutex_);
    return plugged_ ? std::vector<std::string>{path_} : std::vector<std::string>{};
}

// The I/O functions must be set before fido_dev_open, which then calls ioOpen with path;
// libfido2's status is returned.
int SoftwareSecurityKey::open(fido_dev* device, const std::string& path) {
    const fido_dev_io_t io = {ioOpen, ioClose, ioRead, ioWrite};
    if (const int status = fido_dev_set_io_functions(device, &io); status != FIDO_OK) return status;
    return fido_dev_open(device, path.c_str());
}

void SoftwareSecurityKey::setPluggedIn(bool plugged) {
    std::lock_guard lock(mutex_);
    plugged_ = plugged;
}

// Latches a touch and wakes a read() waiting for one; the next user-presence request consumes it.
void SoftwareSecurityKey::touch() {
    std::lock_guard lock(mutex_);
    touched_ = true;
    changed_.notify_all();
}

// True while read() holds a makeCredential or getAssertion waiting for a touch.
bool SoftwareSecurityKey::waitingForTouch() {
    std::lock_guard lock(mutex_);
    return waiting_;
}

// CTAP command bytes in the order ctap() ran them, unknown ones included.
std::vector<int> SoftwareSecurityKey::commands() {
    std::lock_guard lock(mutex_);
    return commands_;
}

void SoftwareSecurityKey::write(const unsigned char* report, std::size_t length) {
    // libfido2 writes a report id (0) before the 64 bytes.
    if (length != kReport + 1) return;
    // Skips the report id; p[0..3] is the big-endian channel and p[4] the command or sequence
    // number.
    const unsigned char* p = report + 1;
    const std::uint32_t cid = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    std::lock_guard lock(mutex_);
    // The high bit marks an init packet; CANCEL takes effect at once and leaves the frame being
    // assembled alone.
    if (p[4] & 0x80) {
        if (p[4] == kCancel) {
            cancelled_ = true;
            changed_.notify_all();
            return;
        }
        // Starts a new frame with a big-endian length from p[5..6]: a 100-byte payload takes 57
        // bytes here and 43 from continuation seq 0.
        rxCid_ = cid, rxCmd_ = p[4], rxLength_ = (std::size_t(p[5]) << 8) | p[6], rxSeq_ = 0;
        rx_.assign(p + 7, p + 7 + std::min<std::size_t>(rxLength_, kReport - 7));
    } else {
        // A continuation from another channel or out of order is dropped, leaving the frame
        // incomplete until the next init packet restarts it.
        if (cid != rxCid_ || p[4] != rxSeq_++) return;
        // Copies no more than the remaining length, so the zero padding of the last packet is
        // never appended.
        rx_.insert(rx_.end(), p + 5, p + 5 + std::min<std::size_t>(rxLength_ - rx_.size(), kReport - 5));
    }
    if (rx_.size() < rxLength_) return;
    // handle() runs under mutex_; the notify wakes read() to pick up the reply or request.
    handle(rxCid_, rxCmd_, rx_);
    changed_.notify_all();
}

void SoftwareSecurityKey::handle(std::uint32_t cid, std::uint8_t cmd, const Bytes& payload) {
    // The 8-byte nonce is echoed, then a new 4-byte channel id and 5 more bytes follow: 17 bytes
    // in all.
    if (cmd == kInit) {
        if (payload.size() != 8) return queue(cid, kError, {kInvalidCommand});
        Bytes answer = payload;  // the nonce
        // Every INIT gets a fresh channel, even when it arrives on an allocated one.
        const std::uint32_t channel = nextCid_++;
        for (int shift = 24; shift >= 0; shift -= 8) answer.push_back(static_cast<std::uint8_t>(channel >> shift));
        // CTAPHID protocol 2, device version 1.0.0, capabilities: CBOR, no U2F messages.
        answer.insert(answer.end(), {2, 1, 0, 0, 0x04 | 0x08});
        return queue(cid, kInit, answer);
    }
    // CBOR requests run later in read(), so the touch wait happens on the reading thread. Clearing
    // cancelled_ keeps an earlier CANCEL from hitting this request, and emplace replaces any
    // request not yet run.
    if (cmd == kCbor && cid != kBroadcast) {
        cancelled_ = false;
        pending_.emplace(cid, payload);
        return;
    }
    // Any other command, including CBOR on the broadcast channel, gets an invalid-command error.
    queue(cid, kError, {kInvalidCommand});
}

int SoftwareSecurityKey::read(unsigned char* report, std::size_t length, int ms) {
    using Clock = std::chrono::steady_clock;
    // A negative timeout waits without limit.
    const auto deadline = ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock lock(mutex_);
    for (;;) {
        // One queued packet per call, cut to the caller's length.
        if (!out_.empty()) {
            const auto packet = std::move(out_.front());
            out_.pop_front();
            std::memcpy(report, packet.data(), std::min(length, packet.size()));
            return static_cast<int>(std::min(length, packet.size()));
        }
        if (pending_) {
            const auto [cid, request] = *pending_;
            // Only makeCredential (0x01) and getAssertion (0x02) need user presence.
            const bool needsUser = !request.empty() && (request[0] == 0x01 || request[0] == 0x02);
            // A cancel drops the request and answers it with the keepalive-cancel status.
            if (needsUser && cancelled_) {
                pending_.reset();
                waiting_ = false;
                queue(cid, kCbor, {kKeepAliveCancel});
                continue;
            }
            // Waits in 100 ms steps; each step that ends with no touch and no cancel queues a
            // keepalive, which the next loop pass returns.
            if (needsUser && options_.waitForTouch && !touched_) {
                // A real key blinks and says "user presence needed" every 100 ms.
                waiting_ = true;
                changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return touched_ || cancelled_; });
                if (!touched_ && !cancelled_) queue(cid, kKeepAlive, {2});
                continue;
            }
            // touched_ is cleared, so one touch serves one request.
            pending_.reset();
            waiting_ = false;
            touched_ = false;
            queue(cid, kCbor, ctap(request));
            continue;
        }
        // With nothing to do, waits at most 100 ms at a time and returns -1 once the deadline has
        // passed.
        if (Clock::now() >= deadline) return -1;
        changed_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
    }
}

// Fragments a reply: for 130 bytes, 57 go in the init packet, 59 in seq 0 and 14 in seq 1; unused
// bytes stay zero.
void SoftwareSecurityKey::queue(std::uint32_t cid, std::uint8_t cmd, const Bytes& payload) {
    auto packet = [&] {
        Bytes p(kReport, 0);
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(cid >> (24 - 8 * i));
        return p;
    };
    auto first = packet();
    first[4] = cmd;
    first[5] = static_cast<std::uint8_t>(payload.size() >> 8);
    first[6] = static_cast<std::uint8_t>(payload.size());
    std::size_t sent = std::min(payload.size(), kReport - 7);
    std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(sent), first.begin() + 7);
    out_.push_back(std::move(first));
    for (std::uint8_t seq = 0; sent < payload.size(); ++seq) {
        auto next = packet();
        next[4] = seq;
        const auto n = std::min(payload.size() - sent, kReport - 5);
        std::copy(payload.begin() + static_cast<std::ptrdiff_t>(sent),
                  payload.begin() + static_cast<std::ptrdiff_t>(sent + n), next.begin() + 5);
        sent += n;
        out_.push_back(std::move(next));
    }
}

// The command byte is recorded before parsing. Status exceptions become one-byte replies, and
// other exceptions propagate.
Bytes SoftwareSecurityKey::ctap(const Bytes& request) {
    if (request.empty()) return {kInvalidCommand};
    commands_.push_back(request[0]);
    try {
        const Bytes body(request.begin() + 1, request.end());
        switch (request[0]) {
        case 0x04: return getInfo();
        case 0x01: return makeCredential(body);
        case 0x02: return getAssertion(body);
        case 0x06: return clientPin(body);
        default: return {kInvalidCommand};
        }
    } catch (const Status& status) {
        return {status.code};
    }
}

// The map's declared size must equal the entries added: 4, plus the PIN protocol list (key 6) when
// a PIN is set.
Bytes SoftwareSecurityKey::getInfo() const {
    Cbor map(cbor_new_definite_map(options_.pin ? 5 : 4));
    Cbor versions(cbor_new_definite_array(1));
    cbor_array_push(versions.get(), cbor_move(cbor_build_string("FIDO_2_0")));
    // incref because add() moves one reference into the map while versions keeps its own.
    add(map.get(), cbor_build_uint8(1), cbor_incref(versions.get()));
    add(map.get(), cbor_build_uint8(3), byteString(Bytes(16, 0x5A)));
    Cbor options(cbor_new_definite_map(4));
    add(options.get(), cbor_build_string("rk"), cbor_build_bool(true));
    add(options.get(), cbor_build_string("up"), cbor_build_bool(true));
    add(options.get(), cbor_build_string("uv"), cbor_build_bool(options_.builtInVerification));
    add(options.get(), cbor_build_string("clientPin"), cbor_build_bool(options_.pin != nullptr));
    add(map.get(), cbor_build_uint8(4), cbor_incref(options.get()));
    add(map.get(), cbor_build_uint8(5), cbor_build_uint16(1200));
    if (options_.pin) {
        Cbor protocols(cbor_new_definite_array(1));
        cbor_array_push(protocols.get(), cbor_move(cbor_build_uint8(1)));
        add(map.get(), cbor_build_uint8(6), cbor_incref(protocols.get()));
    }
    return reply(map);
}

// Request keys read here: 1 clientDataHash, 2 rp, 3 user, 4 pubKeyCredParams, 7 options, 8
// pinAuth. The algorithm is the first listed entry this key is configured to make.
Bytes SoftwareSecurityKey::makeCredential(const Bytes& cbor) {
    cbor_load_result result{};
    Cbor request(cbor_load(cbor.data(), cbor.size(), &result));
    if (!request || !cbor_isa_map(request.get())) throw Status{kInvalidCbor};
    const auto clientDataHash = bytes(at(request.get(), 1));
    const auto rpId = text(at(at(request.get(), 2), std::string("id")));
    const auto userId = bytes(at(at(request.get(), 3), std::string("id")));
    const auto* params = at(request.get(), 4);
    if (rpId.empty() || !params || !cbor_isa_array(params)) throw Status{kMissingParameter};
    std::optional<std::int64_t> algorithm;
    for (std::size_t i = 0; i < cbor_array_size(params) && !algorithm; ++i) {
        const auto alg = integer(at(cbor_array_handle(params)[i], std::string("alg")));
        if ((alg == webauthn::kES256 && options_.makesES256) || (alg == webauthn::kRS256 && options_.makesRS256))
            algorithm = alg;
    }
    if (!algorithm) throw Status{kUnsupportedAlgorithm};
    // uv needs built-in verification; otherwise pinVerified decides, and it throws when a PIN is
    // set but no pinAuth was sent.
    const bool uv = flag(at(request.get(), 7), "uv");
    if (uv && !options_.builtInVerification) throw Status{kUnsupportedOption};
    const bool verified = uv || pinVerified(request.get(), 8, clientDataHash);
    // Refusal is checked after validation, so a malformed request still reports its own error.
    if (options_.deny) throw Status{kOperationDenied};

    Credential credential{rpId, webauthn::randomBytes(32), userId, webauthn::generatePrivateKey(*algorithm),
                          *algorithm};
    // UP is always set and UV when verified; a new credential starts at signature count 0.
    const auto authData = webauthn::authenticatorData(
        rpId, static_cast<std::uint8_t>(webauthn::kUserPresent | (verified ? webauthn::kUserVerified : 0)), 0,
        webauthn::AttestedCredential{credential.id, webauthn::cosePublicKey(credential.privateKey, *algorithm)});
    // Credentials live only in this object and vanish with it.
    credentials_.push_back(credential);
    (void)clientDataHash;  // "none" attestation signs nothing

    // Attestation object: fmt "none", the authenticator data and an empty statement.
    Cbor map(cbor_new_definite_map(3));
    add(map.get(), cbor_build_uint8(1), cbor_build_string("none"));
    add(map.get(), cbor_build_uint8(2), byteString(authData));
    add(map.get(), cbor_build_uint8(3), cbor_new_definite_map(0));
    return reply(map);
}

// Request keys read here: 1 rpId, 2 clientDataHash, 3 allowList, 5 options, 6 pinAuth.
Bytes SoftwareSecurityKey::getAssertion(const Bytes& cbor) {
    cbor_load_result result{};
    Cbor request(cbor_load(cbor.data(), cbor.size(), &result));
    if (!request || !cbor_isa_map(request.get())) throw Status{kInvalidCbor};
    const auto rpId = text(at(request.get(), 1));
    const auto clientDataHash = bytes(at(request.get(), 2));
    std::vector<Bytes> allowed;
    if (const auto* list = at(request.get(), 3); list && cbor_isa_array(list))
        for (std::size_t i = 0; i < cbor_array_size(list); ++i)
            allowed.push_back(bytes(at(cbor_array_handle(list)[i], std::string("id"))));
    const bool uv = flag(at(request.get(), 5), "uv");
    if (uv && !options_.builtInVerification) throw Status{kUnsupportedOption};
    const bool verified = uv || pinVerified(request.get(), 6, clientDataHash);

    Credential* match = nullptr;
    // Searches newest first: an empty allowList takes the latest credential for the RP, and
    // otherwise the latest one whose id is listed.
    for (auto it = credentials_.rbegin(); it != credentials_.rend() && !match; ++it) {
        if (it->rpId != rpId) continue;
        bool ok = allowed.empty();
        for (const auto& a : allowed) ok = ok || a == it->id;
        if (ok) match = &*it;
    }
    if (!match) throw Status{kNoCredentials};
    if (options_.deny) throw Status{kOperationDenied};
    // Incremented before signing, so the first assertion reports a count of 1.
    ++match->counter;
    const auto authData = webauthn::authenticatorData(
        rpId, static_cast<std::uint8_t>(webauthn::kUserPresent | (verified ? webauthn::kUserVerified : 0)),
        match->counter);
    const auto signature = webauthn::assertionSignature(match->privateKey, authData, clientDataHash);

    // Response keys: 1 credential, 2 authData, 3 signature, 4 user.
    Cbor map(cbor_new_definite_map(4));
    Cbor credential(cbor_new_definite_map(2));
    add(credential.get(), cbor_build_string("id"), byteString(match->id));
    add(credential.get(), cbor_build_string("type"), cbor_build_string("public-key"));
    add(map.get(), cbor_build_uint8(1), cbor_incref(credential.get()));
    add(map.get(), cbor_build_uint8(2), byteString(authData));
    add(map.get(), cbor_build_uint8(3), byteString(signature));
    Cbor user(cbor_new_definite_map(1));
    add(user.get(), cbor_build_string("id"), byteString(match->userId));
    add(map.get(), cbor_build_uint8(4), cbor_incref(user.get()));
    return reply(map);
}

// With no PIN configured this gives false, so no UV flag. With a PIN, pinAuth must equal the first
// 16 bytes of HMAC-SHA-256(pinToken, clientDataHash).
bool SoftwareSecurityKey::pinVerified(const void* requestItem, std::int64_t authKey, const Bytes& clientDataHash) const {
    const auto* request = static_cast<const cbor_item_t*>(requestItem);
    if (!options_.pin) return false;
    const auto* pinAuth = at(request, authKey);
    if (!pinAuth) throw Status{kPinRequired};
    // No getPINToken has succeeded yet.
    if (pinToken_.empty()) throw Status{kPinAuthInvalid};
    unsigned char mac[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), pinToken_.data(), static_cast<int>(pinToken_.size()), clientDataHash.data(),
         clientDataHash.size(), mac, &length);
    if (bytes(pinAuth) != Bytes(mac, mac + 16)) throw Status{kPinAuthInvalid};
    return true;
}

// Reads key 2 (subcommand), 3 (platform key) and 6 (encrypted PIN hash). The agreement key is made
// once and kept until a getPINToken attempt replaces it.
Bytes SoftwareSecurityKey::clientPin(const Bytes& cbor) {
    if (!options_.pin) return {kInvalidCommand};
    cbor_load_result result{};
    Cbor request(cbor_load(cbor.data(), cbor.size(), &result));
    if (!request || !cbor_isa_map(request.get())) throw Status{kInvalidCbor};
    const auto subCommand = integer(at(request.get(), 2));
    if (agreementKey_.empty()) agreementKey_ = webauthn::generatePrivateKey(webauthn::kES256);
    Cbor map(cbor_new_definite_map(1));
    if (subCommand == 1) {  // getRetries
        // The retry count is returned under key 3.
        add(map.get(), cbor_build_uint8(3), cbor_build_uint8(static_cast<std::uint8_t>(pinRetries_)));
    } else if (subCommand == 2) {  // getKeyAgreement
        add(map.get(), cbor_build_uint8(1), agreementCose(agreementKey_));
    } else if (subCommand == 5) {  // getPINToken
        // Refused outright once every retry is used up.
        if (pinRetries_ == 0) throw Status{kPinBlocked};
        const auto* platformKey = at(request.get(), 3);
        if (!platformKey) throw Status{kMissingParameter};
        const auto shared = sharedSecret(agreementKey_, platformKey);
        // Decrypts the PIN hash with the shared secret; it must match the first 16 bytes of
        // SHA-256(PIN).
        const auto pinHash = aes(shared, bytes(at(request.get(), 6)), false);
        // A wrong PIN costs a retry and the agreement key, as on a real key.
        agreementKey_ = webauthn::generatePrivateKey(webauthn::kES256);
        // Each wrong PIN costs one retry: 8 becomes 7, and a wrong PIN at 1 leaves 0 and reports
        // blocked.
        if (pinHash != left16(webauthn::sha256(toBytes(std::string(options_.pin))))) {
            --pinRetries_;
            throw Status{pinRetries_ == 0 ? kPinBlocked : kPinInvalid};
        }
        // Success restores 8 retries and replaces any earlier token with a new 32-byte one,
        // returned encrypted under key 2.
        pinRetries_ = 8;
        pinToken_ = webauthn::randomBytes(32);
        add(map.get(), cbor_build_uint8(2), byteString(aes(shared, pinToken_, true)));
    } else {
        throw Status{kInvalidCommand};
    }
    return reply(map);
}

}  // namespace tavrin::test
