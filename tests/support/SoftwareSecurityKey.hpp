#pragma once

// A FIDO2 security key in software, reached by the real libfido2 through its
// custom I/O hooks: CTAPHID framing (INIT, CBOR, CANCEL, KEEPALIVE) over
// 64-byte reports and CTAP2 authenticatorGetInfo, MakeCredential and
// GetAssertion in CBOR, with keys and signatures from the SDK's WebAuthn
// crypto, and ClientPIN (protocol 1: getRetries, getKeyAgreement,
// getPINToken) for a key with a PIN. Credentials live in memory, per key
// object.

#include "platform/linux/SystemPasskeyAuthenticator.hpp"

#include <tavrin/Bytes.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

class SoftwareSecurityKey final : public linux_::SecurityKeyDevices {
public:
    struct Options {
        /// The key verifies its user itself (a fingerprint on the key).
        bool builtInVerification = true;
        /// The key's PIN, or none; a key with one asks for it.
        const char* pin = nullptr;
        /// Hold each ceremony until touch() (sending keep-alives meanwhile).
        bool waitForTouch = false;
        /// The user refuses at the key: the ceremony ends denied.
        bool deny = false;
        /// The COSE algorithms the key makes: ES256, RS256.
        bool makesES256 = true;
        bool makesRS256 = true;
    };

    explicit SoftwareSecurityKey(Options options);
    ~SoftwareSecurityKey() override;

    // SecurityKeyDevices
    std::vector<std::string> present() override;
    int open(fido_dev* device, const std::string& path) override;

    void setPluggedIn(bool plugged);
    /// The user touches the key.
    void touch();
    /// Whether a ceremony waits for a touch now.
    bool waitingForTouch();
    /// The CTAP2 commands the key received, in order (0x01, 0x02, 0x04, ...).
    std::vector<int> commands();

    /// libfido2's I/O: one report in, one report out.
    void write(const unsigned char* report, std::size_t length);
    int read(unsigned char* report, std::size_t length, int ms);

private:
    struct Credential {
        std::string rpId;
        Bytes id;
        Bytes userId;
        Bytes privateKey;
        std::int64_t algorithm;
        std::uint32_t counter = 0;
    };

    void handle(std::uint32_t cid, std::uint8_t cmd, const Bytes& payload);
    Bytes ctap(const Bytes& request);
    Bytes getInfo() const;
    Bytes makeCredential(const Bytes& cbor);
    Bytes getAssertion(const Bytes& cbor);
    Bytes clientPin(const Bytes& cbor);
    /// Whether `request[key]` is a valid pinAuth over `clientDataHash`; throws
    /// the CTAP status when a PIN is needed and missing or wrong.
    bool pinVerified(const void* request, std::int64_t authKey, const Bytes& clientDataHash) const;
    void queue(std::uint32_t cid, std::uint8_t cmd, const Bytes& payload);

    Options options_;
    std::string path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool plugged_ = true;
    bool touched_ = false;
    bool waiting_ = false;
    bool cancelled_ = false;
    std::uint32_t nextCid_ = 1;
    // The message being received.
    std::uint32_t rxCid_ = 0;
    std::uint8_t rxCmd_ = 0;
    std::size_t rxLength_ = 0;
    std::uint8_t rxSeq_ = 0;
    Bytes rx_;
    // Pending CBOR request (handled on read, so a wait for touch can send keep-alives).
    std::optional<std::pair<std::uint32_t, Bytes>> pending_;
    std::deque<Bytes> out_;
    std::vector<int> commands_;
    std::vector<Credential> credentials_;
    int pinRetries_ = 8;
    Bytes agreementKey_;  // P-256 key of the PIN protocol, PKCS#8 DER
    Bytes pinToken_;
};

}  // namespace tavrin::test
