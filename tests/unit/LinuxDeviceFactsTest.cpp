#include "platform/linux/LinuxDeviceFacts.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>

namespace tavrin::linux_ {
namespace {

namespace fs = std::filesystem;

const std::regex kUpperCaseUuidV8("[0-9A-F]{8}-[0-9A-F]{4}-8[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
constexpr const char* kMachineId = "0f3c5a9e2b7d4c1e8a6f9d2b4c7e1a3f";

class LinuxDeviceFactsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    LinuxDeviceFacts::Sources sources{
        .osRelease = dir.path() / "os-release",
        .productName = dir.path() / "product_name",
        .machineId = dir.path() / "machine-id",
        .fallbackMachineId = dir.path() / "dbus-machine-id",
        .fallbackOsRelease = dir.path() / "usr-lib-os-release",
    };

    void write(const fs::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    LinuxDeviceFacts facts(const std::string& bundle = "com.acme.wallet") { return LinuxDeviceFacts(bundle, sources); }
};

utsname uname() {
    utsname info{};
    ::uname(&info);
    return info;
}

TEST_F(LinuxDeviceFactsTest, OsReleaseNameAndVersion) {
    struct Case {
        const char* name;
        const char* content;
        std::string systemName;
        std::string systemVersion;
    };
    const std::string kernel = uname().release;
    const Case cases[] = {
        {"double quotes", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux", "12"},
        {"no quotes", "NAME=Fedora\nVERSION_ID=39\n", "Fedora", "39"},
        {"single quotes", "NAME='My OS'\nVERSION_ID='1.2'\n", "My OS", "1.2"},
        {"escapes inside double quotes", R"(NAME="Say \"hi\" \\ \$HOME")" "\nVERSION_ID=\"2\"\n",
         R"(Say "hi" \ $HOME)", "2"},
        {"comments, blanks and similar keys", "# NAME=Commented\n\n  VERSION_ID=7 \nOS_NAME=x\nNAME=Real\n", "Real", "7"},
        {"no closing quote keeps the text", "NAME=\"Broken\nVERSION_ID=3\n", "\"Broken", "3"},
        {"no version: the kernel release", "NAME=Arch Linux\n", "Arch Linux", kernel},
        {"empty values fall back", "NAME=\"\"\nVERSION_ID=\n", "Linux", kernel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(sources.osRelease, c.content);
        EXPECT_EQ(facts().systemName(), c.systemName);
        EXPECT_EQ(facts().systemVersion(), c.systemVersion);
    }
}

TEST_F(LinuxDeviceFactsTest, MissingFilesFallBack) {
    // No os-release anywhere: "Linux" and the kernel release; no product name: the machine type.
    EXPECT_EQ(facts().systemName(), "Linux");
    EXPECT_EQ(facts().systemVersion(), uname().release);
    EXPECT_EQ(facts().model(), uname().machine);

    // The second os-release file is read only when the first is missing.
    write(sources.fallbackOsRelease, "NAME=Fallback\nVERSION_ID=9\n");
    EXPECT_EQ(facts().systemName(), "Fallback");
    EXPECT_EQ(facts().systemVersion(), "9");
    write(sources.osRelease, "NAME=Primary\n");
    EXPECT_EQ(facts().systemName(), "Primary");

    write(sources.productName, "  ThinkPad X1 Carbon Gen 11 \n");
    EXPECT_EQ(facts().model(), "ThinkPad X1 Carbon Gen 11");
}

TEST_F(LinuxDeviceFactsTest, VendorIdentifierIsStablePerVendorAndHidesTheMachineId) {
    write(sources.machineId, std::string(kMachineId) + "\n");
    const auto wallet = facts("com.acme.wallet").identifierForVendor();
    ASSERT_TRUE(wallet);
    EXPECT_TRUE(std::regex_match(*wallet, kUpperCaseUuidV8)) << *wallet;

    // Same machine, same vendor: the same identifier, every time and for every app of the vendor.
    EXPECT_EQ(facts("com.acme.wallet").identifierForVendor(), wallet);
    EXPECT_EQ(facts("com.acme.bank").identifierForVendor(), wallet);
    // Another vendor, or another machine, gets another identifier.
    EXPECT_NE(facts("com.other.wallet").identifierForVendor(), wallet);
    write(sources.machineId, "1f3c5a9e2b7d4c1e8a6f9d2b4c7e1a3f\n");
    EXPECT_NE(facts("com.acme.wallet").identifierForVendor(), wallet);

    // Neither the machine id nor a long piece of it shows.
    std::string upper = kMachineId, bare = *wallet;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
    for (std::size_t at = 0; at + 8 <= upper.size(); ++at)
        EXPECT_EQ(bare.find(upper.substr(at, 8)), std::string::npos) << upper.substr(at, 8);
}

TEST_F(LinuxDeviceFactsTest, VendorIdentifierMatchesAnIndependentHmac) {
    // HMAC-SHA-256 keyed with the machine id over the vendor, from the openssl
    // command line; the first 16 bytes with the UUID version and variant set.
    write(sources.machineId, kMachineId);
    std::string hex;
    const std::string command = "printf %s com.acme | openssl dgst -sha256 -mac HMAC -macopt key:" +
                                std::string(kMachineId) + " -r";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, pipe)) hex = std::string(buffer).substr(0, 64);
        ::pclose(pipe);
    }
    ASSERT_EQ(hex.size(), 64u) << "openssl gave no digest";
    std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    const char* digits = "0123456789ABCDEF";
    hex[12] = '8';                                // version 8
    hex[16] = digits[(nibble(hex[16]) & 0x3) | 0x8];  // RFC variant
    const std::string expected =
        hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20, 12);
    EXPECT_EQ(facts("com.acme.wallet").identifierForVendor(), expected);
}

TEST_F(LinuxDeviceFactsTest, NoVendorIdentifierWithoutAMachineId) {
    EXPECT_FALSE(facts().identifierForVendor());  // no file at all
    for (const char* content : {"", "\n", "uninitialized\n", "0f3c5a9e2b7d4c1e", "zz3c5a9e2b7d4c1e8a6f9d2b4c7e1a3f"}) {
        write(sources.machineId, content);
        EXPECT_FALSE(facts().identifierForVendor()) << '"' << content << '"';
    }
    // The D-Bus copy stands in for a missing or unusable primary file.
    write(sources.fallbackMachineId, kMachineId);
    const auto fromFallback = facts().identifierForVendor();
    ASSERT_TRUE(fromFallback);
    write(sources.machineId, kMachineId);
    EXPECT_EQ(facts().identifierForVendor(), fromFallback);
}

TEST(LinuxDeviceFactsVendor, VendorPartOfTheBundleIdentifier) {
    const std::pair<const char*, const char*> cases[] = {
        {"com.acme.wallet", "com.acme"}, {"com.acme.wallet.beta", "com.acme.wallet"},
        {"wallet", "wallet"},            {".hidden", ".hidden"},
        {"com.acme.", "com.acme"},       {"", ""},
    };
    for (const auto& [bundle, vendor] : cases) EXPECT_EQ(LinuxDeviceFacts::vendorOf(bundle), vendor) << bundle;
}

}  // namespace
}  // namespace tavrin::linux_
