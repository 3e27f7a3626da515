/*
 * Builds the WebAuthn byte structures for a software authenticator on OpenSSL and libcbor. Keys
 * are made once as PKCS#8 DER; each later call that needs a key (cosePublicKey, sign and, through
 * sign, assertionSignature) parses that DER again, so no OpenSSL key object outlives a call.
 * authenticatorData embeds the CBOR from cosePublicKey when registering, and noneAttestationObject
 * wraps the result. CBOR items are reference-counted handles released by Cbor, and every library
 * refusal goes through fail, which throws std::runtime_error.
 */
#include "WebAuthnCrypto.hpp"

#include "core/Base64.hpp"
#include "core/OpenSsl.hpp"

#include <boost/json.hpp>
#include <cbor.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tavrin::webauthn {
namespace {

// Deleter for Cbor; cbor_decref takes the handle's address and drops one reference, freeing the
// item and the children it owns when the count reaches zero.
struct CborFree {
    void operator()(cbor_item_t* p) const { cbor_decref(&p); }
};
using openssl::Pkey;
using Cbor = std::unique_ptr<cbor_item_t, CborFree>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("WebAuthn: " + what); }

/// A private key as PKCS#8 or in its type's own form (SEC1, PKCS#1), as
/// earlier releases kept it.
Pkey loadPrivateKey(const Bytes& der) {
    const unsigned char* p = der.data();
    // d2i_AutoPrivateKey detects the DER form itself, so keys stored in PKCS#8, SEC1 or PKCS#1 all
    // load; it advances a local copy of the pointer, leaving `der` untouched.
    Pkey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
    if (!key) fail("stored key unreadable");
    return key;
}

Bytes bignumParam(const EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) fail(std::string("no key parameter ") + name);
    openssl::Bignum bn(raw);
    // BN_bn2bin writes big-endian with no leading zero bytes, so the buffer is sized to
    // BN_num_bytes exactly; an RSA exponent of 65537 becomes the three bytes 01 00 01.
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn.get())));
    BN_bn2bin(bn.get(), out.data());
    return out;
}

void add(cbor_item_t* map, cbor_item_t* key, cbor_item_t* value) {
    // cbor_move hands each new item's reference to the map, so the map alone frees them; a null
    // key or value means a cbor_build call failed, and that throws.
    if (!key || !value || !cbor_map_add(map, cbor_pair{.key = cbor_move(key), .value = cbor_move(value)}))
        fail("CBOR map");
}

cbor_item_t* negative(std::int64_t value) {  // CBOR stores -1 - n
    // CBOR stores a negative integer as -1 - n. kES256 (-7) gives n = 6, which fits negint8;
    // kRS256 (-257) gives n = 256, too big for 0xFF, so it goes to negint16.
    const auto n = static_cast<std::uint64_t>(-1 - value);
    return n <= 0xFF ? cbor_build_negint8(static_cast<std::uint8_t>(n))
                     : cbor_build_negint16(static_cast<std::uint16_t>(n));
}

cbor_item_t* bytes(const Bytes& b) { return cbor_build_bytestring(b.data(), b.size()); }

Bytes serialize(const Cbor& item) {
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
    // cbor_serialize_alloc returns 0 on failure; otherwise the allocated buffer is copied into the
    // result and then released.
    const std::size_t length = cbor_serialize_alloc(item.get(), &buffer, &capacity);
    if (length == 0) fail("CBOR serialize");
    Bytes out(buffer, buffer + length);
    free(buffer);
    return out;
}

}  // namespace

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    // With a count of 0, RAND_bytes is skipped and an empty vector is returned.
    if (count && RAND_bytes(out.data(), static_cast<int>(count)) != 1) fail("no randomness");
    return out;
}

Bytes sha256(const Bytes& data) {
    // SHA-256 is always 32 bytes, so the output is sized before hashing and `length` is not needed
    // afterwards.
    Bytes out(32);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1) fail("SHA-256");
    return out;
}

Bytes generatePrivateKey(std::int64_t algorithm) {
    Pkey key;
    if (algorithm == kES256) key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    else if (algorithm == kRS256) key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    else fail("unsupported algorithm " + std::to_string(algorithm));
    if (!key) fail("key generation");
    // PKCS#8, which names its algorithm, rather than i2d_PrivateKey's form of
    // the key's own type (SEC1, PKCS#1); loadPrivateKey reads all three.
    openssl::EncoderCtx encoder(
        OSSL_ENCODER_CTX_new_for_pkey(key.get(), OSSL_KEYMGMT_SELECT_KEYPAIR, "DER", "PrivateKeyInfo", nullptr));
    unsigned char* der = nullptr;
    std::size_t length = 0;
    if (!encoder || OSSL_ENCODER_to_data(encoder.get(), &der, &length) != 1 || length == 0) fail("key export");
    Bytes out(der, der + length);
    // OPENSSL_clear_free wipes the private key's DER before freeing it, so the key survives only
    // in the returned copy.
    OPENSSL_clear_free(der, length);
    return out;
}

Bytes cosePublicKey(const Bytes& privateKey, std::int64_t algorithm) {
    const auto key = loadPrivateKey(privateKey);
    // The declared size must match the pairs added below: five for EC2 (kty, alg, crv, x, y) and
    // four for RSA (kty, alg, n, e).
    Cbor map(cbor_new_definite_map(algorithm == kES256 ? 5 : 4));
    if (algorithm == kES256) {
        unsigned char point[65];
        std::size_t length = 0;
        // P-256 public points are read uncompressed: the 0x04 prefix byte, then 32 bytes of X and
        // 32 of Y, 65 in total. Any other length or prefix is rejected before the coordinates are
        // split.
        if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1 ||
            length != 65 || point[0] != 0x04)
            fail("EC public point");
        add(map.get(), cbor_build_uint8(1), cbor_build_uint8(2));  // kty: EC2
        add(map.get(), cbor_build_uint8(3), negative(kES256));     // alg
        add(map.get(), negative(-1), cbor_build_uint8(1));         // crv: P-256
        // X is point[1..32] and Y is point[33..64]; the 0x04 prefix is dropped.
        add(map.get(), negative(-2), bytes(Bytes(point + 1, point + 33)));
        add(map.get(), negative(-3), bytes(Bytes(point + 33, point + 65)));
    } else if (algorithm == kRS256) {
        add(map.get(), cbor_build_uint8(1), cbor_build_uint8(3));  // kty: RSA
        add(map.get(), cbor_build_uint8(3), negative(kRS256));
        add(map.get(), negative(-1), bytes(bignumParam(key.get(), OSSL_PKEY_PARAM_RSA_N)));
        add(map.get(), negative(-2), bytes(bignumParam(key.get(), OSSL_PKEY_PARAM_RSA_E)));
    } else {
        fail("unsupported algorithm " + std::to_string(algorithm));
    }
    return serialize(map);
}

Bytes sign(const Bytes& privateKey, const Bytes& message) {
    const auto key = loadPrivateKey(privateKey);
    openssl::MdCtx ctx(EVP_MD_CTX_new());
    // SHA-256 is fixed as the digest; the key's own type chooses ECDSA or RSA PKCS#1 v1.5.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) fail("sign init");
    std::size_t length = 0;
    // This first call only reports the largest signature size. ECDSA DER signatures can come out
    // shorter, which is why the buffer is resized after the real call.
    if (EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) fail("sign size");
    Bytes out(length);
    if (EVP_DigestSign(ctx.get(), out.data(), &length, message.data(), message.size()) != 1) fail("sign");
    out.resize(length);
    return out;
}

Bytes noneAttestationObject(const Bytes& authenticatorData) {
    Cbor map(cbor_new_definite_map(3));
    add(map.get(), cbor_build_string("fmt"), cbor_build_string("none"));
    // attStmt is an empty CBOR map, as "none" attestation carries no statement.
    add(map.get(), cbor_build_string("attStmt"), cbor_new_definite_map(0));
    add(map.get(), cbor_build_string("authData"), bytes(authenticatorData));
    return serialize(map);
}

std::optional<Bytes> cborByteString(const Bytes& encoded) {
    cbor_load_result result{};
    Cbor item(cbor_load(encoded.data(), encoded.size(), &result));
    // Rejects bytes left over after the first item (result.read must equal the whole input), any
    // item that is not a byte string, and indefinite-length byte strings, whose data is split
    // across chunks.
    if (!item || result.error.code != CBOR_ERR_NONE || result.read != encoded.size() ||
        !cbor_isa_bytestring(item.get()) || !cbor_bytestring_is_definite(item.get()))
        return std::nullopt;
    const auto* data = cbor_bytestring_handle(item.get());
    return Bytes(data, data + cbor_bytestring_length(item.get()));
}

Bytes clientData(const std::string& type, const Bytes& challenge, const std::string& origin) {
    boost::json::object data;
    data["type"] = type;
    data["challenge"] = base64::encodeUrl(challenge);
    data["origin"] = origin;
    data["crossOrigin"] = false;
    return toBytes(boost::json::serialize(data));
}

Bytes authenticatorData(const std::string& rpId, std::uint8_t flags, std::uint32_t signCount,
                        const std::optional<AttestedCredential>& attested) {
    // The layout is 32 bytes of rpId hash, 1 flag byte and a 4-byte counter, followed when
    // registering by 16 AAGUID bytes, a 2-byte id length, the id and the COSE key.
    Bytes out = sha256(toBytes(rpId));
    out.push_back(attested ? static_cast<std::uint8_t>(flags | kAttestedCredentialData) : flags);
    // The counter is written big-endian, so signCount 258 becomes 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(signCount >> shift));
    if (attested) {
        out.insert(out.end(), 16, 0x00);  // AAGUID: none
        const auto& id = attested->credentialId;
        if (id.size() > 0xFFFF) fail("credential id too long");
        // The credential id length is two big-endian bytes: an id of 300 bytes gives 0x01 0x2C.
        // That is why ids over 0xFFFF are refused above.
        out.push_back(static_cast<std::uint8_t>(id.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(id.size() & 0xFF));
        out.insert(out.end(), id.begin(), id.end());
        out.insert(out.end(), attested->cosePublicKey.begin(), attested->cosePublicKey.end());
    }
    return out;
}

Bytes assertionSignature(const Bytes& privateKey, const Bytes& authenticatorData, const Bytes& clientDataHash) {
    Bytes message = authenticatorData;
    // The signed message is the authenticator data with the client data hash appended directly
    // after it.
    message.insert(message.end(), clientDataHash.begin(), clientDataHash.end());
    return sign(privateKey, message);
}

std::optional<std::int64_t> chooseAlgorithm(const std::vector<std::int64_t>& requested) {
    // Picks the first known algorithm in the page's order, so [-257, -7] yields kRS256 even though
    // ES256 is also allowed.
    if (requested.empty()) return kES256;
    for (auto algorithm : requested)
        if (algorithm == kES256 || algorithm == kRS256) return algorithm;
    return std::nullopt;
}

namespace {
// The phone's authorization error codes: canceled, not handled, failed.
constexpr const char* kErrorDomain = "tavrin.PasskeyAuthenticator";
}  // namespace

// All three errors share one domain; callers tell them apart only by their codes.
Error canceledError() { return Error(kErrorDomain, 1001, "The user canceled the passkey request."); }
Error failedError(const std::string& description) { return Error(kErrorDomain, 1004, description); }
Error notHandledError(const std::string& description) { return Error(kErrorDomain, 1003, description); }

}  // namespace tavrin::webauthn
