// Passkeys of the device on a real Secret Service: gnome-keyring-daemon on a
// private session bus, its login keyring unlocked with a test password. Every
// credential and assertion goes through the page's passkey service and is
// checked by a real relying party (@simplewebauthn/server, which demands the
// user-verified flag).
#include "platform/linux/SecretServicePasskeys.hpp"
#include "platform/linux/SystemPasskeyAuthenticator.hpp"
#include "platform/shared/WebAuthnCrypto.hpp"
#include "support/PrivateBus.hpp"
#include "support/RelyingParty.hpp"
#include "support/SoftwareSecurityKey.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>

namespace tavrin {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using sim::SimLocalAuthentication;

class SecretServicePasskeyTest : public test::SimDeviceTest {
protected:
    // One bus and one keyring for the whole program: GLib keeps the first
    // session bus it connects to for the life of the process.
    static void SetUpTestSuite() {
        home_ = new test::TempDir();
        bus_ = new test::PrivateBus(home_->path());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        startKeyring();
    }
    static void TearDownTestSuite() {
        delete keyring_;
        delete bus_;
        delete home_;
        keyring_ = nullptr, bus_ = nullptr, home_ = nullptr;
    }
    static void startKeyring() { keyring_ = new test::SecretServiceDaemon(*bus_, home_->path(), "test password"); }
    /// The daemon ends and a new one unlocks the keyring it left on disk.
    static void restartKeyring() {
        const int before = keyring_->pid();
        delete keyring_;
        keyring_ = nullptr;
        ASSERT_NE(::kill(before, 0), 0) << "the first daemon ended";
        startKeyring();
        ASSERT_NE(keyring_->pid(), before);
    }

    void SetUp() override {
        TAVRIN_REQUIRE_PEER(test::missingNodePeers());
        service = std::make_unique<FidoService>();
        restartHost();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        rp = std::make_unique<test::RelyingParty>(*service, *device.mainLoop, std::string(info->name()) + ".example");
    }

    /// A new authenticator object over the same keyring, as after the host app restarted.
    void restartHost() {
        auto authenticator = linux_::makeSystemPasskeyAuthenticator(device.mainLoop, device.screens,
                                                                    device.localAuthentication, {.securityKeys = false});
        ASSERT_TRUE(authenticator) << "the Secret Service on the private bus answers";
        device.platform->authenticator = authenticator;
        installPlatform();
        service = std::make_unique<FidoService>();
    }

    /// Locks the login keyring, as the desktop does after a while or at a
    /// user's request; nothing on the private bus can ask to unlock it.
    static void lockKeyring() {
        const std::string command =
            "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
            "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    /// The counter in the authenticator data of a "signFido" answer.
    static std::optional<std::uint32_t> counterOf(const json::object& answer) {
        const auto authData =
            base64::decodeUrl(std::string(answer.at("data").at("response").at("authenticatorData").as_string()));
        if (!authData || authData->size() != 37) return std::nullopt;
        return (std::uint32_t((*authData)[33]) << 24) | ((*authData)[34] << 16) | ((*authData)[35] << 8) |
               (*authData)[36];
    }

    /// A new credential for `user`, which the relying party has taken.
    Bytes registeredWithTheRelyingParty(const std::string& user) {
        const auto challenge = webauthn::randomBytes(32);
        const auto answer = rp->registerAnswer(challenge, toBytes(user), {"-7"});
        EXPECT_EQ(answer.at("success"), true) << json::serialize(answer);
        if (answer.at("success") != true) return {};
        const auto result = rp->verify("/register", answer.at("data"), challenge);
        EXPECT_EQ(result.at("verified"), true) << json::serialize(result);
        return registered(answer);
    }

    Bytes registered(const json::object& answer) {
        const auto id = base64::decodeUrl(std::string(answer.at("data").at("rawId").as_string()));
        return id.value_or(Bytes{});
    }

    std::unique_ptr<FidoService> service;
    std::unique_ptr<test::RelyingParty> rp;

    static inline test::TempDir* home_ = nullptr;
    static inline test::PrivateBus* bus_ = nullptr;
    static inline test::SecretServiceDaemon* keyring_ = nullptr;
};

TEST_F(SecretServicePasskeyTest, PasskeySurvivesRestartsCountsUpAndStaysWithItsRelyingParty) {
    const auto regChallenge = webauthn::randomBytes(32);
    const auto answer = rp->registerAnswer(regChallenge, toBytes("user-1"), {"-7", "-257"});
    ASSERT_EQ(answer.at("success"), true) << json::serialize(answer);
    EXPECT_EQ(answer.at("data").at("authenticatorAttachment"), "platform");
    const auto regResult = rp->verify("/register", answer.at("data"), regChallenge);
    ASSERT_EQ(regResult.at("verified"), true) << json::serialize(regResult);
    const auto id = registered(answer);

    // The owner was asked, with the passcode allowed, before the key was made.
    const auto prompts = device.localAuthentication->prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].policy, platform::LocalAuthentication::Policy::deviceOwnerAuthentication);
    EXPECT_NE(prompts[0].reason.find(rp->rpId()), std::string::npos);

    std::int64_t expectedCounter = 0;
    auto signInVerifies = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto challenge = webauthn::randomBytes(32);
        const auto signedIn = rp->signAnswer(challenge, id);
        ASSERT_EQ(signedIn.at("success"), true) << json::serialize(signedIn);
        EXPECT_EQ(signedIn.at("data").at("response").at("userHandle"), json::value(base64::encodeUrl(toBytes("user-1"))));
        const auto result = rp->verify("/authenticate", signedIn.at("data"), challenge);
        EXPECT_EQ(result.at("verified"), true) << json::serialize(result);
        EXPECT_EQ(result.at("newCounter"), ++expectedCounter);
    };
    signInVerifies("first sign-in");
    signInVerifies("second sign-in");
    restartHost();
    rp = std::make_unique<test::RelyingParty>(*service, *device.mainLoop, rp->rpId());
    restartKeyring();
    {
        // The same credential, its key and counter read back from the keyring on disk.
        const auto challenge = webauthn::randomBytes(32);
        const auto signedIn = rp->signAnswer(challenge, id);
        ASSERT_EQ(signedIn.at("success"), true) << json::serialize(signedIn);
        EXPECT_EQ(counterOf(signedIn), 3u);
        const auto authData =
            base64::decodeUrl(std::string(signedIn.at("data").at("response").at("authenticatorData").as_string()));
        ASSERT_TRUE(authData && authData->size() == 37);
        EXPECT_EQ((*authData)[32] & (webauthn::kUserPresent | webauthn::kUserVerified),
                  webauthn::kUserPresent | webauthn::kUserVerified);
    }

    // Another relying party sees nothing: not with the id, not without an allow list.
    test::RelyingParty other(*service, *device.mainLoop, "other-" + rp->rpId());
    for (const auto& allowed : {id, Bytes{}}) {
        const auto answer = other.signAnswer(webauthn::randomBytes(32), allowed);
        EXPECT_EQ(answer.at("success"), false);
        EXPECT_EQ(answer.at("message"), json::value("No passkey for \"other-" + rp->rpId() + "\" matches the request."));
    }
}

TEST_F(SecretServicePasskeyTest, AllowListPicksTheCredentialAndUnknownIdsFindNone) {
    const auto first = registered(rp->registerAnswer(webauthn::randomBytes(32), toBytes("first"), {"-7"}));
    const auto second = registered(rp->registerAnswer(webauthn::randomBytes(32), toBytes("second"), {"-7"}));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());

    // Named, the older one answers; without an allow list the newest does.
    EXPECT_EQ(rp->signAnswer(webauthn::randomBytes(32), first).at("data").at("id"), json::value(base64::encodeUrl(first)));
    EXPECT_EQ(rp->signAnswer(webauthn::randomBytes(32), {}).at("data").at("id"), json::value(base64::encodeUrl(second)));

    // An id the keyring does not hold: no prompt is shown for it.
    const auto promptsBefore = device.localAuthentication->prompts().size();
    const auto none = rp->signAnswer(webauthn::randomBytes(32), webauthn::randomBytes(32));
    EXPECT_EQ(none.at("success"), false);
    EXPECT_EQ(device.localAuthentication->prompts().size(), promptsBefore);
}

TEST_F(SecretServicePasskeyTest, OwnerPromptDecidesAndNothingIsKeptWithoutIt) {
    struct Case {
        const char* name;
        SimLocalAuthentication::Script script;
        const char* message;
    };
    const Case cases[] = {
        {"user cancels", SimLocalAuthentication::Script::failure(-2), "The user canceled the passkey request."},
        {"system cancels", SimLocalAuthentication::Script::failure(-4), "The user canceled the passkey request."},
        {"wrong password", SimLocalAuthentication::Script::failure(-1), "The computer's owner was not confirmed."},
        {"no prompt possible", SimLocalAuthentication::Script::cannotEvaluate(-5),
         "This computer cannot confirm its owner for a passkey now."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.localAuthentication->setScript(c.script);
        const auto answer = rp->registerAnswer(webauthn::randomBytes(32), toBytes(c.name), {"-7"});
        EXPECT_EQ(answer.at("success"), false);
        EXPECT_EQ(answer.at("message"), c.message);
    }
    // None of them left a key behind.
    device.localAuthentication->setScript(SimLocalAuthentication::Script::success());
    EXPECT_EQ(rp->signAnswer(webauthn::randomBytes(32), {}).at("message"),
              json::value("No passkey for \"" + rp->rpId() + "\" matches the request."));

    // A passkey made while the owner approves cannot be used while they decline.
    const auto id = registered(rp->registerAnswer(webauthn::randomBytes(32), toBytes("kept"), {"-7"}));
    ASSERT_FALSE(id.empty());
    device.localAuthentication->setScript(SimLocalAuthentication::Script::failure(-2));
    const auto cancelled = rp->signAnswer(webauthn::randomBytes(32), id);
    EXPECT_EQ(cancelled.at("success"), false);
    EXPECT_EQ(cancelled.at("message"), "The user canceled the passkey request.");
}

// Relying parties treat a counter that does not grow as a cloned
// authenticator: two host apps signing with one credential at the same time
// must each get a counter of their own.
TEST_F(SecretServicePasskeyTest, TwoProcessesSigningAtOnceNeverRepeatACounter) {
    test::TempDir data;  // the user's data folder, which both processes share
    test::ScopedEnv xdg("XDG_DATA_HOME", data.path().c_str());
    const auto id = registeredWithTheRelyingParty("shared");
    ASSERT_FALSE(id.empty());

    constexpr int kUses = 30;
    const auto start = data.path() / "start";
    std::vector<std::unique_ptr<test::PeerProcess>> signers;
    for (int i = 0; i < 2; ++i)
        signers.push_back(std::make_unique<test::PeerProcess>(test::PeerProcess::Program{
            {TAVRIN_PASSKEY_SIGNER, rp->rpId(), base64::encodeUrl(id), std::to_string(kUses), start.string()},
            "READY"}));
    std::ofstream(start).close();

    std::vector<std::uint32_t> counters;
    for (auto& signer : signers) {
        ASSERT_TRUE(signer->waitForLine("DONE", 60s)) << ::testing::PrintToString(signer->lines());
        std::uint32_t last = 0;
        for (const auto& line : signer->lines()) {
            if (line.rfind("COUNT ", 0) != 0) continue;
            const auto counter = static_cast<std::uint32_t>(std::stoul(line.substr(6)));
            EXPECT_GT(counter, last) << "each process's counters grow";
            last = counter;
            counters.push_back(counter);
        }
    }
    std::sort(counters.begin(), counters.end());
    std::vector<std::uint32_t> each(2 * kUses);
    for (std::size_t i = 0; i < each.size(); ++i) each[i] = static_cast<std::uint32_t>(i + 1);
    EXPECT_EQ(counters, each) << "every use counted once: none repeated, none lost";

    // The page's next sign-in goes on from there, and the relying party takes it.
    const auto challenge = webauthn::randomBytes(32);
    const auto signedIn = rp->signAnswer(challenge, id);
    ASSERT_EQ(signedIn.at("success"), true) << json::serialize(signedIn);
    EXPECT_EQ(counterOf(signedIn), 2u * kUses + 1);
    const auto verified = rp->verify("/authenticate", signedIn.at("data"), challenge);
    EXPECT_EQ(verified.at("verified"), true) << json::serialize(verified);
}

// Keys are kept as PKCS#8; a key an earlier release kept in its own
// type's form (SEC1 for P-256) still signs.
TEST_F(SecretServicePasskeyTest, KeysAreKeptAsPkcs8AndAnEarlierSec1KeyStillSigns) {
    const auto id = registeredWithTheRelyingParty("user-8");
    ASSERT_FALSE(id.empty());
    linux_::SecretServicePasskeys passkeys;
    const auto used = passkeys.useNewest(rp->rpId(), {id});
    ASSERT_TRUE(used);
    const unsigned char* p = used->privateKey.data();
    const long size = static_cast<long>(used->privateKey.size());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, void (*)(PKCS8_PRIV_KEY_INFO*)> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, size), PKCS8_PRIV_KEY_INFO_free);
    ASSERT_TRUE(info) << "the keyring holds a PKCS#8 PrivateKeyInfo";
    EXPECT_EQ(p, used->privateKey.data() + size) << "and nothing after it";

    // The same key as SEC1, in an item made later (so the newest), with a later counter.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_PKCS82PKEY(info.get()), EVP_PKEY_free);
    ASSERT_TRUE(key);
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(key.get(), &der);
    ASSERT_GT(length, 0);
    const Bytes sec1(der, der + length);
    OPENSSL_free(der);
    p = sec1.data();
    PKCS8_PRIV_KEY_INFO* notPkcs8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length);
    EXPECT_FALSE(notPkcs8) << "SEC1 is no PKCS#8";
    PKCS8_PRIV_KEY_INFO_free(notPkcs8);
    auto earlier = used->credential;
    earlier.signCount = 10;
    passkeys.store(earlier, sec1);

    const auto challenge = webauthn::randomBytes(32);
    const auto signedIn = rp->signAnswer(challenge, id);
    ASSERT_EQ(signedIn.at("success"), true) << json::serialize(signedIn);
    EXPECT_EQ(counterOf(signedIn), 11u);
    const auto verified = rp->verify("/authenticate", signedIn.at("data"), challenge);
    EXPECT_EQ(verified.at("verified"), true) << json::serialize(verified);
}

// A keyring that is locked, with nothing that can ask the user to unlock it,
// says so rather than that there is no passkey.
TEST_F(SecretServicePasskeyTest, ALockedKeyringThatCannotBeUnlockedSaysSo) {
    const auto id = registered(rp->registerAnswer(webauthn::randomBytes(32), toBytes("user-l"), {"-7"}));
    ASSERT_FALSE(id.empty());
    lockKeyring();
    for (const auto& allowed : {id, Bytes{}}) {
        const auto answer = rp->signAnswer(webauthn::randomBytes(32), allowed);
        EXPECT_EQ(answer.at("success"), false);
        EXPECT_EQ(answer.at("message"), "The keyring of this computer is locked.");
    }
    const auto made = rp->registerAnswer(webauthn::randomBytes(32), toBytes("user-m"), {"-7"});
    EXPECT_EQ(made.at("success"), false);
    EXPECT_EQ(made.at("message"), "The keyring of this computer is locked.");

    // Unlocked again (a new daemon unlocks it as a login does), the passkey signs.
    restartKeyring();
    EXPECT_EQ(rp->signAnswer(webauthn::randomBytes(32), id).at("success"), true);
}

TEST_F(SecretServicePasskeyTest, WithASecurityKeyPluggedInTheUserPicksWhichAnswers) {
    device.screens->setUpSingleWindowApp();
    auto key = std::make_shared<test::SoftwareSecurityKey>(test::SoftwareSecurityKey::Options{});
    device.platform->authenticator = linux_::makeSystemPasskeyAuthenticator(
        device.mainLoop, device.screens, device.localAuthentication, {.securityKeyDevices = key});
    installPlatform();
    service = std::make_unique<FidoService>();

    struct Case {
        const char* choice;
        const char* attachment;  // nothing: the user cancelled
    };
    for (const auto& c : {Case{"This computer", "platform"}, Case{"Security key", "cross-platform"},
                          Case{"Cancel", nullptr}}) {
        SCOPED_TRACE(c.choice);
        std::optional<std::string> text;
        json::object publicKey{{"challenge", test::RelyingParty::indexObject(webauthn::randomBytes(32))},
                               {"rp", {{"id", rp->rpId()}, {"name", "Example"}}},
                               {"user", {{"id", test::RelyingParty::indexObject(toBytes("u"))}, {"name", "alice"},
                                         {"displayName", "Alice"}}},
                               {"pubKeyCredParams", json::array{json::object{{"type", "public-key"}, {"alg", -7}}}}};
        service->registerFido(json::object{{"params", {{"publicKey", publicKey}}}}, rp->scope,
                              [&](const FidoRegisterResultModel& a) { text = a.jsonString(); });
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return device.screens->visibleAlert() != nullptr; }));
        EXPECT_EQ(device.screens->visibleAlert()->title(), "Create a passkey");
        ASSERT_TRUE(device.screens->tapAlertAction(c.choice));
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return text.has_value(); }, std::chrono::seconds(30)));
        const auto answer = json::parse(*text).as_object();
        if (c.attachment) {
            ASSERT_EQ(answer.at("success"), true) << *text;
            EXPECT_EQ(answer.at("data").at("authenticatorAttachment"), c.attachment);
        } else {
            EXPECT_EQ(answer.at("message"), "The user canceled the passkey request.");
        }
    }
    EXPECT_EQ(key->commands().back(), 0x01) << "the key made the security-key credential";
}

}  // namespace
}  // namespace tavrin
