// Cross-checks against node-forge, a crypto implementation that shares no
// code with OpenSSL: what forge encrypts, the SDK decrypts, and the other way.

#include "core/Base64.hpp"
#include "core/Json.hpp"
#include "service/EncryptService.hpp"
#include "service/SilentBindingService.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace tavrin {
namespace {

namespace json = boost::json;

// Single quotes keep a path that contains spaces as one shell word in the popen command.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Runs the forge peer once with `requests` and returns one result per request.
json::array forge(const json::array& requests) {
    // Writes all requests as one JSON array to a temporary file, feeds that file to the node
    // script on stdin, and reads stdout until it ends.
    test::TempDir dir;
    const auto input = dir.path() / "requests.json";
    std::ofstream(input) << json::serialize(requests);
    const std::string command = quoted(TAVRIN_NODE) + " " +
                                quoted(std::string(TAVRIN_PEERS_DIR) + "/forge-crypto.js") + " < " +
                                quoted(input.string());
    std::string output;
    // If popen fails, output stays empty and the parse check below throws with an empty answer.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    auto parsed = parseJson(output);
    // One result per request is required so that callers can index the results by request
    // position.
    if (!parsed || !parsed->is_array() || parsed->as_array().size() != requests.size())
        throw std::runtime_error("forge peer answered: " + output);
    return parsed->as_array();
}

std::string text(const json::value& result, const char* key) {
    // When forge reports an error for a request, the test fails with forge's own message;
    // otherwise the string under `key` is returned.
    if (const auto* error = result.as_object().if_contains("error")) throw std::runtime_error(json::serialize(*error));
    return std::string(result.at(key).as_string());
}

// Removes base64 '=' padding. A 16-byte key encodes to 24 characters ending in "==" and is
// stripped to 22; 24 bytes encode to 32 characters with no padding; 32 bytes encode to 44
// characters with one "=".
std::string stripPadding(std::string s) {
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

class EncryptServiceForgeTest : public test::SimDeviceTest {
protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PEER(test::missingNodePeers());
    }
};

TEST_F(EncryptServiceForgeTest, ForgeAesEcbPayloadsDecryptForEveryKeySize) {
    const std::vector<std::string> plaintexts = {
        R"({"action":"https://verify.example/flow","socket":{"url":"wss://rt.example","requestId":"r-1"}})",
        "exactly thirty-two bytes long!!!",  // a whole extra block of padding
        "",
        "ünïcødé ✓",
    };
    json::array requests;
    std::vector<std::pair<std::string, std::string>> expected;  // key text, plaintext
    for (const std::size_t size : {16u, 24u, 32u}) {
        Bytes key(size);
        // A fixed key pattern, reduced modulo 256 by the cast. For size 16 the bytes are 16, 47,
        // 78 and so on.
        for (std::size_t i = 0; i < size; ++i) key[i] = static_cast<std::uint8_t>(i * 31 + size);
        for (const auto& plaintext : plaintexts) {
            requests.push_back({{"op", "aesEcbEncrypt"},
                                {"key", base64::encode(key)},
                                {"plaintext", base64::encode(toBytes(plaintext))}});
            // Stored in the same order as the requests, so results[i] belongs to expected[i].
            expected.emplace_back(base64::encode(key), plaintext);
        }
    }
    const auto results = forge(requests);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& [key, plaintext] = expected[i];
        const std::string data = text(results[i], "ciphertext");
        // Each ciphertext is decrypted with the key text both with and without padding.
        for (const auto& keyText : {key, stripPadding(key)}) {
            SCOPED_TRACE("key \"" + keyText + "\", plaintext \"" + plaintext + "\"");
            EXPECT_EQ(EncryptService().decryptPushWithAes(keyText, data), plaintext);
        }
    }
}

TEST_F(EncryptServiceForgeTest, RsaOaepSha1CiphertextsCrossBothWays) {
    const auto pair = forge({json::object{{"op", "keygen"}, {"bits", 2048}}})[0];
    const std::string publicKey = text(pair, "publicKey");
    const std::string privateKey = text(pair, "privateKey");

    // 214 bytes is the OAEP SHA-1 maximum for a 2048-bit key: 256 − 2·20 − 2.
    Bytes longest(214);
    for (std::size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<std::uint8_t>(i);
    const std::vector<Bytes> plaintexts = {toBytes("challenge"), longest, {}};

    // Ours to forge.
    json::array decryptions;
    for (const auto& plaintext : plaintexts) {
        const auto ciphertext = EncryptService().encryptWithRsa(publicKey, base64::encode(plaintext));
        ASSERT_TRUE(ciphertext) << plaintext.size() << " bytes";
        decryptions.push_back({{"op", "rsaOaepDecrypt"}, {"privateKey", privateKey}, {"ciphertext", *ciphertext}});
    }
    Bytes tooLong(215, 0x41);
    // One byte past that maximum, encryption yields nullopt instead of a ciphertext.
    EXPECT_EQ(EncryptService().encryptWithRsa(publicKey, base64::encode(tooLong)), std::nullopt);

    // Forge's to ours (text plaintexts, since decryptWithRsa answers with text).
    const std::vector<std::string> texts = {"binding hash text", std::string(214, 'x'), "ünïcødé"};
    json::array encryptions;
    for (const auto& t : texts)
        encryptions.push_back(
            {{"op", "rsaOaepEncrypt"}, {"publicKey", publicKey}, {"plaintext", base64::encode(toBytes(t))}});

    // Both directions go to forge in a single run: decryptions first, then encryptions, which is
    // why the second loop's results start at plaintexts.size().
    json::array requests = decryptions;
    for (auto& e : encryptions) requests.push_back(e);
    const auto results = forge(requests);
    for (std::size_t i = 0; i < plaintexts.size(); ++i)
        EXPECT_EQ(base64::decode(text(results[i], "plaintext")), plaintexts[i]) << plaintexts[i].size() << " bytes";
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(EncryptService().decryptWithRsa(privateKey, text(results[plaintexts.size() + i], "ciphertext")),
                  texts[i]);
}

TEST_F(EncryptServiceForgeTest, BackendWithForgeReadsTheDeviceBinding) {
    const auto pair = forge({json::object{{"op", "keygen"}, {"bits", 2048}}})[0];
    const std::string vendorId = *device.deviceFacts->identifierForVendor();

    std::optional<RegisterSilentBindingModel> answer;
    // Forge's public key is the remote key the binding is encrypted to. The completion is checked
    // right after the call returns.
    SilentBindingService().registerBinding(json::object{{"remotePublicKey", text(pair, "publicKey")}},
                                           [&](const RegisterSilentBindingModel& m) { answer = m; });
    ASSERT_TRUE(answer && answer->success == true);

    const auto results =
        forge({json::object{{"op", "rsaOaepDecrypt"},
                            {"privateKey", text(pair, "privateKey")},
                            {"ciphertext", *answer->encryptedDeviceID}},
               json::object{{"op", "sha256"}, {"data", base64::encode(toBytes(vendorId))}}});
    // Forge decrypts the binding with its private key and, in the same run, hashes the vendor
    // identifier. The decrypted text must equal that digest text.
    const auto bindingHash = base64::decode(text(results[0], "plaintext"));
    ASSERT_TRUE(bindingHash);
    EXPECT_EQ(toString(*bindingHash), text(results[1], "digest"));
}

}  // namespace
}  // namespace tavrin
