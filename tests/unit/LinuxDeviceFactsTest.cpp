#include "platform/linux/LinuxDeviceFacts.hpp"

#include "platform/linux/FileLock.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <regex>
#include <thread>

namespace tavrin::linux_ {
namespace {

namespace fs = std::filesystem;

const std::regex kUpperCaseUuidV8("[0-9A-F]{8}-[0-9A-F]{4}-8[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
// A secret as the facts keep it: 32 bytes, in a file only its user may read.
const std::string kSecretHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Secrets that earlier releases kept in each app's data folder.
const std::string kWalletHex = "c3f1a2e47d0b9e6f15a8c2d3b4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f607";
const std::string kBankHex = "5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a392817060";

// flock as NFS gives it: a byte-range lock underneath, which a file open
// only for reading cannot take.
int nfsFlock(int fd, int operation) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    return ::flock(fd, operation);
}
int noLockManager(int, int) {
    errno = ENOLCK;
    return -1;
}
int noLocks(int, int) {
    errno = EOPNOTSUPP;
    return -1;
}

struct Locks {
    const char* name;
    LockCall call;
    int error;  ///< what the lock fails with; 0: it is taken
};
const Locks kFailingLocks[] = {
    {"NFS, which locks only a file open for writing", nfsFlock, 0},
    {"NFS without its lock manager", noLockManager, ENOLCK},
    {"a file system without locks", noLocks, EOPNOTSUPP},
};

class LinuxDeviceFactsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // App data folders (where earlier releases kept a secret per app) are found here.
    test::ScopedEnv dataHome{"XDG_DATA_HOME", (dir.path() / "data-home").c_str()};
    LinuxDeviceFacts::Sources sources{
        .osRelease = dir.path() / "os-release",
        .productName = dir.path() / "product_name",
        .fallbackOsRelease = dir.path() / "usr-lib-os-release",
        .vendorSecret = dir.path() / "data" / "vendor-secret",
    };

    void write(const fs::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    LinuxDeviceFacts facts(const std::string& bundle = "com.acme.wallet") { return LinuxDeviceFacts(bundle, sources); }

    /// Writes `bytes` as the secret file with `mode`.
    void writeSecret(const std::string& bytes, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
        fs::create_directories(sources.vendorSecret.parent_path());
        write(sources.vendorSecret, bytes);
        fs::permissions(sources.vendorSecret, mode);
    }
    static std::string fromHex(const std::string& hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    /// The identifier a 32-byte secret (in hex) gives a vendor, apart from
    /// the SDK: HMAC-SHA-256 from the openssl command line, its first 16
    /// bytes with the UUID version and variant set.
    static std::string identifierFrom(const std::string& secretHex, const std::string& vendor) {
        std::string hex;
        const std::string command =
            "printf %s " + vendor + " | openssl dgst -sha256 -mac HMAC -macopt hexkey:" + secretHex + " -r";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            if (std::fgets(buffer, sizeof buffer, pipe)) hex = std::string(buffer).substr(0, 64);
            ::pclose(pipe);
        }
        if (hex.size() != 64u) {
            ADD_FAILURE() << "openssl gave no digest";
            return "";
        }
        std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
        const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
        const char* digits = "0123456789ABCDEF";
        hex[12] = '8';                                    // version 8
        hex[16] = digits[(nibble(hex[16]) & 0x3) | 0x8];  // RFC variant
        return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
               hex.substr(20, 12);
    }
    static fs::perms modeOf(const fs::path& path) { return fs::symlink_status(path).permissions(); }

    /// Where the releases that kept a secret per app kept this app's.
    fs::path earlierSecret(const std::string& bundle = "com.acme.wallet") {
        return dir.path() / "data-home" / bundle / "vendor-secret";
    }
    void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode) {
        fs::create_directories(path.parent_path());
        write(path, bytes);
        fs::permissions(path, mode);
    }
    /// The names in the secret's folder, sorted.
    std::vector<std::string> leftInFolder() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sources.vendorSecret.parent_path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    /// The secret and the lock file it is made under: no temporary file left.
    const std::vector<std::string> kSecretAndLock{"vendor-secret", "vendor-secret.lock"};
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

TEST_F(LinuxDeviceFactsTest, TheFirstVendorIdentifierMakesAPrivateSecretThatKeepsItStable) {
    ASSERT_FALSE(fs::exists(sources.vendorSecret));
    const auto wallet = facts("com.acme.wallet").identifierForVendor();
    ASSERT_TRUE(wallet);
    EXPECT_TRUE(std::regex_match(*wallet, kUpperCaseUuidV8)) << *wallet;

    // 32 bytes only this user may read or write.
    const auto status = fs::symlink_status(sources.vendorSecret);
    EXPECT_EQ(status.type(), fs::file_type::regular);
    EXPECT_EQ(status.permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(sources.vendorSecret), 32u);
    const auto secret = contents(sources.vendorSecret);
    EXPECT_EQ(leftInFolder(), kSecretAndLock);
    const auto lock = fs::path(sources.vendorSecret.string() + ".lock");
    EXPECT_EQ(fs::symlink_status(lock).type(), fs::file_type::regular);
    EXPECT_EQ(modeOf(lock), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(lock), 0u);

    // Another object (another run) reads the same secret: the same identifier,
    // for every app of the vendor; another vendor gets another one.
    EXPECT_EQ(facts("com.acme.wallet").identifierForVendor(), wallet);
    EXPECT_EQ(facts("com.acme.bank").identifierForVendor(), wallet);
    EXPECT_NE(facts("com.other.wallet").identifierForVendor(), wallet);
    EXPECT_EQ(contents(sources.vendorSecret), secret);
}

TEST_F(LinuxDeviceFactsTest, AnotherSecretGivesAnotherIdentifier) {
    const auto first = facts().identifierForVendor();
    test::TempDir other;
    auto elsewhere = sources;
    elsewhere.vendorSecret = other.path() / "vendor-secret";
    const auto second = LinuxDeviceFacts("com.acme.wallet", elsewhere).identifierForVendor();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_NE(contents(sources.vendorSecret), contents(elsewhere.vendorSecret));
}

TEST_F(LinuxDeviceFactsTest, VendorIdentifierMatchesAnIndependentHmac) {
    writeSecret(fromHex(kSecretHex));
    EXPECT_EQ(facts("com.acme.wallet").identifierForVendor(), identifierFrom(kSecretHex, "com.acme"));
}

TEST_F(LinuxDeviceFactsTest, ALinkAtTheSecretsPathIsNeitherFollowedNorReplaced) {
    // Someone's own file of the right form, and a name where nothing is yet.
    const fs::path planted = dir.path() / "planted-secret";
    write(planted, fromHex(kSecretHex));
    fs::permissions(planted, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path nowhere = dir.path() / "would-be-made";
    for (const auto& target : {planted, nowhere}) {
        SCOPED_TRACE(target.filename().string());
        fs::create_directories(sources.vendorSecret.parent_path());
        fs::remove(sources.vendorSecret);
        fs::create_symlink(target, sources.vendorSecret);
        test::LogCapture log;
        EXPECT_EQ(facts().identifierForVendor(), std::nullopt);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(sources.vendorSecret))) << "the link stays as it was";
        EXPECT_TRUE(log.contains("Vendor identifier: " + sources.vendorSecret.string() +
                                 " is a link, which is not followed: there is no vendor identifier while it is there"))
            << ::testing::PrintToString(log.lines());
    }
    EXPECT_FALSE(fs::exists(nowhere)) << "nothing is made through the link";
    EXPECT_EQ(contents(planted), fromHex(kSecretHex));
}

// The user's own 32-byte secret whose only fault is its mode (a backup
// restored with the usual umask, a copy made by hand) still is the
// identity: it is made private and kept, and the identifier stays.
TEST_F(LinuxDeviceFactsTest, AnOwnSecretOthersMayReadIsMadePrivateAndKept) {
    const auto owner = fs::perms::owner_read | fs::perms::owner_write;
    const std::pair<const char*, fs::perms> cases[] = {
        {"readable by the group", owner | fs::perms::group_read},
        {"readable by anyone", owner | fs::perms::group_read | fs::perms::others_read},
        {"writable by anyone", owner | fs::perms::group_read | fs::perms::group_write | fs::perms::others_read |
                                   fs::perms::others_write},
        {"read-only, for anyone", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read},
    };
    const auto expected = identifierFrom(kSecretHex, "com.acme");
    for (const auto& [name, mode] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(sources.vendorSecret.parent_path());
        writeSecret(fromHex(kSecretHex), mode);
        test::LogCapture log;
        EXPECT_EQ(facts().identifierForVendor(), expected);
        EXPECT_EQ(modeOf(sources.vendorSecret), owner);
        EXPECT_EQ(contents(sources.vendorSecret), fromHex(kSecretHex));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Vendor identifier: " + sources.vendorSecret.string() +
                                                        " could be read by others; it is kept, and only its user "
                                                        "may read it from now on"});
        EXPECT_EQ(facts("com.acme.bank").identifierForVendor(), expected);
        EXPECT_EQ(log.lines().size(), 1u) << "said once";
    }
}

// A secret that is not this user's 32 bytes (cut short, overlong, not a
// file at all, another user's) is replaced by a fresh one, once: the
// identifier changes then and stays.
TEST_F(LinuxDeviceFactsTest, ASecretFileThatIsNotWholeOrNotItsUsersIsReplacedOnce) {
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const auto owner = fs::perms::owner_read | fs::perms::owner_write;
    std::vector<Case> cases = {
        {"too short", [&] { writeSecret(fromHex(kSecretHex).substr(0, 16)); }},
        {"too long", [&] { writeSecret(fromHex(kSecretHex) + "x"); }},
        {"empty", [&] { writeSecret(""); }},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(sources.vendorSecret.c_str(), 0600), 0); }},
        {"too short and readable by anyone", [&] { writeSecret(fromHex(kSecretHex).substr(0, 16), owner | fs::perms::others_read); }},
    };
    if (::geteuid() == 0)  // only root can give a file away
        cases.push_back({"another user's", [&] {
                             writeSecret(fromHex(kSecretHex));
                             ASSERT_EQ(::chown(sources.vendorSecret.c_str(), 65534, 65534), 0);
                         }});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sources.vendorSecret.parent_path());
        fs::create_directories(sources.vendorSecret.parent_path());
        c.plant();
        test::LogCapture log;
        const auto replaced = facts().identifierForVendor();
        ASSERT_TRUE(replaced);
        EXPECT_TRUE(std::regex_match(*replaced, kUpperCaseUuidV8)) << *replaced;
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "Vendor identifier: " + sources.vendorSecret.string() +
                                   " was not this user's 32-byte secret; a fresh secret replaces it, so the "
                                   "vendor identifier changes once"});
        const auto status = fs::symlink_status(sources.vendorSecret);
        EXPECT_EQ(status.type(), fs::file_type::regular);
        EXPECT_EQ(status.permissions(), owner);
        EXPECT_EQ(fs::file_size(sources.vendorSecret), 32u);
        EXPECT_NE(contents(sources.vendorSecret), fromHex(kSecretHex));
        EXPECT_EQ(leftInFolder(), kSecretAndLock);

        // From then on it is the secret: the same identifier, without a word.
        EXPECT_EQ(facts("com.acme.bank").identifierForVendor(), replaced);
        EXPECT_EQ(log.lines().size(), 1u);
    }

    // A folder under the name cannot be replaced by a file: no identifier, and it stays.
    fs::remove_all(sources.vendorSecret.parent_path());
    fs::create_directories(sources.vendorSecret);
    test::LogCapture log;
    EXPECT_EQ(facts().identifierForVendor(), std::nullopt);
    EXPECT_TRUE(fs::is_directory(sources.vendorSecret));
    ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.lines()[0].rfind("Vendor identifier: cannot replace " + sources.vendorSecret.string() + ": ", 0), 0u)
        << log.lines()[0];
}

// Processes (here: threads, each with its own facts and its own open file)
// that find the same bad secret at once agree on the one that replaces it.
TEST_F(LinuxDeviceFactsTest, ReplacingAtOnceEveryoneEndsWithTheSameSecret) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        writeSecret("cut short");
        test::LogCapture log;
        std::vector<std::optional<std::string>> ids(8);
        std::vector<std::thread> threads;
        for (auto& id : ids) threads.emplace_back([&] { id = facts().identifierForVendor(); });
        for (auto& t : threads) t.join();
        ASSERT_TRUE(ids[0]);
        for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
        EXPECT_EQ(facts().identifierForVendor(), ids[0]);
        EXPECT_EQ(log.lines().size(), 1u) << "one replacement: " << ::testing::PrintToString(log.lines());
    }
}

// One secret per user, as the phone has one identifier per vendor across
// that vendor's apps: every host app of the user finds it in the same folder.
TEST_F(LinuxDeviceFactsTest, OneSecretPerUserServesEveryAppOfAVendor) {
    test::ScopedEnv home("HOME", (dir.path() / "home").c_str());
    test::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    LinuxDeviceFacts wallet("com.acme.wallet"), bank("com.acme.bank"), other("org.other.app");
    const auto file = dir.path() / "home/.local/share/tavrinverify/vendor-secret";
    EXPECT_EQ(wallet.vendorSecretFile(), file);
    EXPECT_EQ(bank.vendorSecretFile(), file);
    const auto id = wallet.identifierForVendor();
    ASSERT_TRUE(id);
    EXPECT_EQ(fs::file_size(file), 32u);
    EXPECT_EQ(bank.identifierForVendor(), id) << "another app of the vendor";
    EXPECT_NE(other.identifierForVendor(), id) << "another vendor";
    EXPECT_FALSE(fs::exists(dir.path() / "home/.local/share/com.acme.wallet/vendor-secret"));

    test::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data-home").c_str());
    EXPECT_EQ(LinuxDeviceFacts("com.acme.wallet").vendorSecretFile(), dir.path() / "data-home/tavrinverify/vendor-secret");
}

// A link planted where the lock file goes is not followed: nothing is made
// through it, and without the lock no secret is made either.
TEST_F(LinuxDeviceFactsTest, ALinkAtTheLocksNameIsNotFollowed) {
    const fs::path nowhere = dir.path() / "would-be-made";
    const fs::path lock = sources.vendorSecret.string() + ".lock";
    fs::create_directories(lock.parent_path());
    fs::create_symlink(nowhere, lock);
    test::LogCapture log;
    EXPECT_EQ(facts().identifierForVendor(), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Vendor identifier: cannot lock " + lock.string() + ": " +
                                                    std::strerror(ELOOP)});
    EXPECT_FALSE(fs::exists(nowhere));
    EXPECT_FALSE(fs::exists(sources.vendorSecret));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(lock)));
}

// Host apps that start at once, with no secret yet or with the secrets their
// earlier releases kept, end with one secret and one identifier for the
// vendor, whether the lock works, is refused to a file open only for reading
// (as on NFS) or is not there at all: the secret is linked to its name,
// which exactly one of them can do.
TEST_F(LinuxDeviceFactsTest, AppsStartingAtOnceGetOneIdentifierWhateverTheLocks) {
    std::vector<Locks> locks = {{"flock", &::flock, 0}};
    locks.insert(locks.end(), std::begin(kFailingLocks), std::end(kFailingLocks));
    const auto walletBefore = identifierFrom(kWalletHex, "com.acme");
    const auto bankBefore = identifierFrom(kBankHex, "com.acme");
    for (const auto& lock : locks) {
        SCOPED_TRACE(lock.name);
        LockCallOverride locking(lock.call);
        for (int round = 0; round < 6; ++round) {
            const bool upgrading = round % 2 == 1;
            SCOPED_TRACE(upgrading ? "each app with its earlier secret" : "no secret yet");
            fs::remove_all(sources.vendorSecret.parent_path());
            fs::remove_all(dir.path() / "data-home");
            if (upgrading) {
                writeFile(earlierSecret("com.acme.wallet"), fromHex(kWalletHex), fs::perms::owner_read | fs::perms::owner_write);
                writeFile(earlierSecret("com.acme.bank"), fromHex(kBankHex), fs::perms::owner_read | fs::perms::owner_write);
            }
            test::LogCapture log;
            std::vector<std::optional<std::string>> ids(8);
            std::latch start(static_cast<std::ptrdiff_t>(ids.size()));
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < ids.size(); ++i)
                threads.emplace_back([&, i] {
                    const auto app = facts(i % 2 ? "com.acme.bank" : "com.acme.wallet");
                    start.arrive_and_wait();
                    ids[i] = app.identifierForVendor();
                });
            for (auto& t : threads) t.join();
            ASSERT_TRUE(ids[0]) << ::testing::PrintToString(log.lines());
            for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
            if (upgrading) {
                EXPECT_TRUE(ids[0] == walletBefore || ids[0] == bankBefore) << *ids[0];
            }
            EXPECT_EQ(leftInFolder(), kSecretAndLock);
            EXPECT_EQ(modeOf(sources.vendorSecret), fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(facts().identifierForVendor(), ids[0]) << "read back from the file";
        }
    }
}

// A secret that cannot serve is replaced under the lock; where the file
// system gives none it is left alone, since two apps replacing it at once
// could each keep another: no identifier until the user removes it.
TEST_F(LinuxDeviceFactsTest, ASecretThatCannotServeIsReplacedOnlyUnderALock) {
    for (const auto& lock : kFailingLocks) {
        SCOPED_TRACE(lock.name);
        LockCallOverride locking(lock.call);
        fs::remove_all(sources.vendorSecret.parent_path());
        writeSecret("cut short");
        test::LogCapture log;
        const auto id = facts().identifierForVendor();
        if (lock.error == 0) {
            EXPECT_TRUE(id);
            EXPECT_EQ(fs::file_size(sources.vendorSecret), 32u);
            EXPECT_EQ(log.lines(), std::vector<std::string>{
                                       "Vendor identifier: " + sources.vendorSecret.string() +
                                       " was not this user's 32-byte secret; a fresh secret replaces it, so the "
                                       "vendor identifier changes once"});
            continue;
        }
        EXPECT_EQ(id, std::nullopt);
        EXPECT_EQ(contents(sources.vendorSecret), "cut short");
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "Vendor identifier: " + sources.vendorSecret.string() +
                                   " is not this user's 32-byte secret, and it cannot be replaced safely without a "
                                   "lock (" + std::strerror(lock.error) +
                                   "): there is no vendor identifier until it is removed"});
        fs::remove(sources.vendorSecret);
        EXPECT_TRUE(facts().identifierForVendor()) << "once removed, a fresh one is made";
    }
}

// An app whose earlier release bound the device keeps its identifier: the
// secret that release kept in the app's data folder becomes the user's,
// under the same rules as the user's own (never through a link, made
// private). The earlier file stays, so going back to that release keeps the
// identifier too.
TEST_F(LinuxDeviceFactsTest, TheSecretOfThisAppsEarlierReleaseIsAdoptedWithItsIdentifier) {
    const auto owner = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        const char* name;
        fs::perms mode;
        LockCall lock;
    };
    const Case cases[] = {
        {"private", owner, &::flock},
        {"readable by anyone", owner | fs::perms::group_read | fs::perms::others_read, &::flock},
        {"on NFS", owner, nfsFlock},
        {"on a file system without locks", owner, noLocks},
    };
    // The identifier the earlier release gave: the same HMAC, keyed with its secret.
    const auto before = identifierFrom(kWalletHex, "com.acme");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sources.vendorSecret.parent_path());
        fs::remove_all(dir.path() / "data-home");
        writeFile(earlierSecret(), fromHex(kWalletHex), c.mode);
        LockCallOverride locking(c.lock);
        test::LogCapture log;
        EXPECT_EQ(facts("com.acme.wallet").identifierForVendor(), before);

        EXPECT_EQ(contents(sources.vendorSecret), fromHex(kWalletHex));
        EXPECT_EQ(modeOf(sources.vendorSecret), owner);
        EXPECT_EQ(leftInFolder(), kSecretAndLock);
        EXPECT_EQ(contents(earlierSecret()), fromHex(kWalletHex)) << "the earlier file stays";
        EXPECT_EQ(modeOf(earlierSecret()), owner);
        std::vector<std::string> lines;
        if (c.mode != owner)
            lines.push_back("Vendor identifier: " + earlierSecret().string() +
                            " could be read by others; it is kept, and only its user may read it from now on");
        lines.push_back("Vendor identifier: " + earlierSecret().string() +
                        ", the secret this app kept before, is now the user's secret " +
                        sources.vendorSecret.string() + ": its vendor identifier stays");
        EXPECT_EQ(log.lines(), lines);

        // From now on the user's secret serves every app, the earlier file unread.
        fs::remove(earlierSecret());
        EXPECT_EQ(facts("com.acme.bank").identifierForVendor(), before);
        EXPECT_EQ(facts("com.acme.wallet").identifierForVendor(), before);
        EXPECT_EQ(log.lines().size(), lines.size());
    }
}

// An earlier secret that would not serve as the user's is not adopted: a
// fresh one is made, and the earlier file is left as it is.
TEST_F(LinuxDeviceFactsTest, AnEarlierSecretThatCannotServeIsNotAdopted) {
    const auto owner = fs::perms::owner_read | fs::perms::owner_write;
    const fs::path planted = dir.path() / "planted-secret";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string why;
    };
    const Case cases[] = {
        {"cut short", [&] { writeFile(earlierSecret(), fromHex(kWalletHex).substr(0, 20), owner); },
         "is not this user's 32-byte secret"},
        {"a named pipe",
         [&] {
             fs::create_directories(earlierSecret().parent_path());
             ASSERT_EQ(::mkfifo(earlierSecret().c_str(), 0600), 0);
         },
         "is not this user's 32-byte secret"},
        {"a link to a private secret",
         [&] {
             writeFile(planted, fromHex(kWalletHex), owner);
             fs::create_directories(earlierSecret().parent_path());
             fs::create_symlink(planted, earlierSecret());
         },
         "is a link, which is not followed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sources.vendorSecret.parent_path());
        fs::remove_all(dir.path() / "data-home");
        c.plant();
        const auto kind = fs::symlink_status(earlierSecret()).type();
        test::LogCapture log;
        const auto id = facts().identifierForVendor();
        ASSERT_TRUE(id);
        EXPECT_NE(*id, identifierFrom(kWalletHex, "com.acme"));
        EXPECT_EQ(fs::file_size(sources.vendorSecret), 32u);
        EXPECT_NE(contents(sources.vendorSecret), fromHex(kWalletHex));
        EXPECT_EQ(fs::symlink_status(earlierSecret()).type(), kind) << "left as it is";
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "Vendor identifier: " + earlierSecret().string() + ", the secret this app kept "
                                   "before, " + c.why + ": a fresh secret is made, so the vendor identifier changes "
                                   "once"});
    }
    EXPECT_EQ(contents(planted), fromHex(kWalletHex));
    EXPECT_EQ(modeOf(planted), owner);
}

// Where several host apps kept secrets of their own, the first to run after
// the upgrade hands its secret to the user: it keeps its identifier, and
// every app after it, of its vendor or another, takes the user's secret
// without reading its own earlier one.
TEST_F(LinuxDeviceFactsTest, OnlyTheFirstAppToRunKeepsItsEarlierIdentifier) {
    const auto owner = fs::perms::owner_read | fs::perms::owner_write;
    writeFile(earlierSecret("com.acme.wallet"), fromHex(kWalletHex), owner);
    writeFile(earlierSecret("com.acme.bank"), fromHex(kBankHex), owner);
    writeFile(earlierSecret("org.other.app"), fromHex(kBankHex), owner | fs::perms::others_read);

    const auto wallet = facts("com.acme.wallet").identifierForVendor();
    EXPECT_EQ(wallet, identifierFrom(kWalletHex, "com.acme"));
    const auto bank = facts("com.acme.bank").identifierForVendor();
    EXPECT_EQ(bank, wallet) << "one identifier per vendor";
    EXPECT_NE(bank, identifierFrom(kBankHex, "com.acme"));
    EXPECT_EQ(facts("org.other.app").identifierForVendor(), identifierFrom(kWalletHex, "org.other"));

    EXPECT_EQ(contents(sources.vendorSecret), fromHex(kWalletHex));
    EXPECT_EQ(contents(earlierSecret("com.acme.bank")), fromHex(kBankHex));
    EXPECT_EQ(modeOf(earlierSecret("org.other.app")), owner | fs::perms::others_read) << "not even opened";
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
