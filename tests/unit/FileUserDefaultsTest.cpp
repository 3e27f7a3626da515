/*
 * Tests a store that keeps JSON values by key in one file on disk. The fixture gives every test a
 * fresh temporary folder, and the store file sits in its own subfolder inside it. Most tests build
 * a store, change it, let it be destroyed, then open a new store on the same path to see what
 * reached disk. Log output is checked through test::LogCapture. The last test resolves the default
 * file location from HOME, XDG_DATA_HOME and the passwd entry.
 */
#include "platform/linux/FileUserDefaults.hpp"

#include "support/TestSupport.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace tavrin::linux_ {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that bytes which are not valid UTF-8 come back exactly as written, which the
// corrupt-file test compares.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the parent folders first, so a test can seed a file before any store has made the
// folder.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Sorts the names so checks do not depend on directory order; "user-defaults.json" then comes
// before any longer name that starts with it.
std::vector<std::string> entriesOf(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The file gets a folder of its own, so a test can check that nothing but the store file is left
// beside it.
class FileUserDefaultsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path file = dir.path() / "com.example.wallet" / "user-defaults.json";
};

// The inner block destroys the first store before reopening, so the values can only come from the
// file; removing a key that was never set must pass quietly.
TEST_F(FileUserDefaultsTest, ValuesSurviveARestartOfTheStore) {
    {
        FileUserDefaults store(file);
        EXPECT_FALSE(store.object("device_id"));
        store.set(boost::json::string("6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"), "device_id");
        store.set(boost::json::parse(R"({"publicKey":"QUJD","credentialIds":["a/b"]})"), "biometricKey");
        store.set(boost::json::value(1), "gone");
        store.removeObject("gone");
        store.removeObject("never-there");
    }
    FileUserDefaults restarted(file);
    EXPECT_EQ(restarted.string("device_id"), "6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    ASSERT_TRUE(restarted.dictionary("biometricKey"));
    EXPECT_EQ(restarted.dictionary("biometricKey")->at("credentialIds").at(0), "a/b");
    EXPECT_FALSE(restarted.object("gone"));
    // The typed readers answer nothing for a value of another kind.
    EXPECT_FALSE(restarted.string("biometricKey"));
    EXPECT_FALSE(restarted.dictionary("device_id"));
}

// Parsing after each of the 20 sets shows every write leaves complete JSON; after the i-th set the
// object holds i+1 keys.
TEST_F(FileUserDefaultsTest, EachChangeReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    FileUserDefaults store(file);
    for (int i = 0; i < 20; ++i) {
        store.set(boost::json::value(i), "k" + std::to_string(i));
        // After every change the file on disk is complete JSON holding all values so far.
        auto onDisk = boost::json::parse(readFile(file));
        ASSERT_EQ(onDisk.as_object().size(), static_cast<std::size_t>(i + 1));
    }
    // A single entry in the folder means no temporary file was left behind.
    EXPECT_EQ(entriesOf(file.parent_path()), std::vector<std::string>{"user-defaults.json"});
}

TEST_F(FileUserDefaultsTest, LinksPlantedAtTheTemporaryNamesOrTheFileAreNeverWrittenThrough) {
    // The temporary names of this process are "<file>.tmp-<pid>-<n>"; links to
    // someone else's file sit at the first few hundred of them.
    const fs::path victim = dir.path() / "victim";
    writeFile(victim, "someone else's data");
    fs::create_directories(file.parent_path());
    for (int n = 0; n < 300; ++n) {
        fs::path name = file;
        name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        fs::create_symlink(victim, name);
    }
    // The store is a temporary, so it is destroyed at the end of the statement, before the checks.
    FileUserDefaults(file).set(boost::json::value("kept"), "k");
    EXPECT_EQ(readFile(victim), "someone else's data");
    EXPECT_EQ(FileUserDefaults(file).object("k"), boost::json::value("kept"));
    // symlink_status looks at the entry itself, and the check expects owner read and write only.
    EXPECT_EQ(fs::symlink_status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // A link at the file's own name is replaced by the file, not written through.
    fs::remove(file);
    // The store's own name is now a link to the victim file; the save must replace the link rather
    // than write through it.
    fs::create_symlink(victim, file);
    FileUserDefaults(file).set(boost::json::value(2), "k");
    EXPECT_EQ(readFile(victim), "someone else's data");
    EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
}

// Four threads each set ten distinct keys on one shared store; after a restart all 40 keys must be
// present.
TEST_F(FileUserDefaultsTest, ChangesFromManyThreadsAreAllKept) {
    {
        FileUserDefaults store(file);
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) store.set(boost::json::value(i), std::to_string(t) + "-" + std::to_string(i));
            });
        for (auto& w : writers) w.join();
    }
    FileUserDefaults restarted(file);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(restarted.object(std::to_string(t) + "-" + std::to_string(i)));
    // One entry means no temporary file survived the concurrent saves.
    EXPECT_EQ(entriesOf(file.parent_path()).size(), 1u);
}

TEST_F(FileUserDefaultsTest, AnUnreadableFileIsMovedAsideNotOverwritten) {
    // Each case is content the store cannot use: truncated JSON, a top-level array, an empty file,
    // a top-level string, and bytes that are not valid JSON.
    const std::string cases[] = {"{\"device_id\": \"AB", "[1,2,3]", "", "\"text\"", "\xff\xfe{}"};
    for (const auto& content : cases) {
        SCOPED_TRACE(content);
        // Clears the copies set aside by the previous case, so the count of two below holds for
        // each case.
        fs::remove_all(file.parent_path());
        writeFile(file, content);
        test::LogCapture log;
        FileUserDefaults store(file);
        EXPECT_FALSE(store.object("device_id"));  // starts empty
        store.set(boost::json::string("NEW"), "device_id");

        const auto names = entriesOf(file.parent_path());
        ASSERT_EQ(names.size(), 2u);
        // Sorting puts the fresh store file first and the set-aside copy, whose name extends it,
        // second.
        EXPECT_EQ(names[0], "user-defaults.json");
        const auto aside = file.parent_path() / names[1];
        // rfind with position 0 checks that the name starts with the given text.
        EXPECT_EQ(names[1].rfind("user-defaults.json.corrupt-", 0), 0u) << names[1];
        EXPECT_EQ(readFile(aside), content);  // the old bytes are kept as they were
        EXPECT_EQ(FileUserDefaults(file).string("device_id"), "NEW");
        // Exactly one line per case: the move aside is logged once and the save after it logs
        // nothing.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "User defaults at " + file.string() + " are not readable; moved aside to " +
                                      aside.string());
    }
}

TEST_F(FileUserDefaultsTest, TwoCorruptFilesInARowAreBothKept) {
    test::LogCapture log;
    writeFile(file, "first broken");
    // Constructing alone is enough to move a corrupt file aside; no set follows, so no new store
    // file appears.
    FileUserDefaults{file};
    writeFile(file, "second broken");
    FileUserDefaults{file};
    auto names = entriesOf(file.parent_path());
    // Two entries means the second move aside got a distinct name and did not overwrite the first.
    ASSERT_EQ(names.size(), 2u);
    std::vector<std::string> contents;
    for (const auto& n : names) contents.push_back(readFile(file.parent_path() / n));
    // Contents are sorted because the order of the set-aside names is not what is being tested.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first broken", "second broken"}));
}

TEST_F(FileUserDefaultsTest, AChangeThatCannotBeSavedStaysInMemoryAndIsReported) {
    // The store's folder is taken by a plain file, so nothing can be written there.
    writeFile(dir.path() / "blocked", "x");
    // The parent "blocked" is a plain file, so creating the store's folder fails.
    const auto blocked = dir.path() / "blocked" / "user-defaults.json";
    test::LogCapture log;
    FileUserDefaults store(blocked);
    // A failed save must not throw; the value stays readable from memory.
    EXPECT_NO_THROW(store.set(boost::json::string("ID"), "device_id"));
    EXPECT_EQ(store.string("device_id"), "ID");
    ASSERT_EQ(log.lines().size(), 1u);
    // Only the prefix is checked, since the text after it carries the system's error message.
    EXPECT_EQ(log.lines()[0].rfind("User defaults could not be saved to " + blocked.string() + ": ", 0), 0u)
        << log.lines()[0];
}

TEST_F(FileUserDefaultsTest, AValueJsonCannotHoldDoesNotStopTheOthersBeingSaved) {
    // A page may post a number too large for a double ("1e999" parses as
    // infinity); stored as posted, it must not keep every later change off disk.
    test::LogCapture log;
    {
        FileUserDefaults store(file);
        // Parsed, 1e999 becomes infinity, which JSON cannot write.
        store.set(boost::json::parse(R"({"publicKey":"QUJD","size":1e999})"), "biometricKey");
        store.set(boost::json::string("ID"), "device_id");
        EXPECT_EQ(store.string("device_id"), "ID");
        ASSERT_TRUE(store.dictionary("biometricKey"));  // kept for this run
    }
    FileUserDefaults restarted(file);
    EXPECT_EQ(restarted.string("device_id"), "ID");
    // Only the key holding the infinite number is dropped from disk; the other key is saved.
    EXPECT_FALSE(restarted.object("biometricKey"));
    ASSERT_FALSE(log.lines().empty());
    // The log line names the key that could not be saved.
    EXPECT_EQ(log.lines()[0].rfind("User defaults could not save \"biometricKey\" to " + file.string() + ": ", 0), 0u)
        << log.lines()[0];
}

TEST_F(FileUserDefaultsTest, DeepValuesReadBackAfterARestart) {
    boost::json::value deep = 1;
    // Wraps 1 in 100 nested arrays.
    for (int i = 0; i < 100; ++i) deep = boost::json::array{deep};
    FileUserDefaults(file).set(deep, "deep");
    test::LogCapture log;
    EXPECT_EQ(FileUserDefaults(file).object("deep"), deep);
    // An empty log shows the deep file was read normally, not treated as unreadable and moved
    // aside.
    EXPECT_TRUE(log.lines().empty());
}

// Environment changes are process-wide; each test executable is its own
// process, and these are the only tests in it that read the variables.
TEST_F(FileUserDefaultsTest, DefaultFileFollowsXdgDataHomeThenHome) {
    const std::string xdg = (dir.path() / "xdg").string();
    const std::string home = (dir.path() / "home").string();
    // xdgDataHome is nullopt to unset the variable, or an empty string to set it empty.
    struct Case {
        const char* name;
        std::optional<std::string> xdgDataHome;
        std::string bundle;
        fs::path expected;
    };
    // Identifiers are made safe as folder names: slashes become underscores, and ".." and "" get a
    // leading underscore, so the path never leaves the data folder.
    const Case cases[] = {
        {"XDG_DATA_HOME set", xdg, "com.example.wallet", fs::path(xdg) / "com.example.wallet" / "user-defaults.json"},
        {"XDG_DATA_HOME unset", std::nullopt, "com.example.wallet",
         fs::path(home) / ".local/share/com.example.wallet/user-defaults.json"},
        {"XDG_DATA_HOME empty", std::string(), "com.example.wallet",
         fs::path(home) / ".local/share/com.example.wallet/user-defaults.json"},
        {"XDG_DATA_HOME relative is ignored", std::string("relative/dir"), "com.example.wallet",
         fs::path(home) / ".local/share/com.example.wallet/user-defaults.json"},
        {"a slash cannot leave the folder", xdg, "../../etc", fs::path(xdg) / ".._.._etc" / "user-defaults.json"},
        {"a dot-dot identifier", xdg, "..", fs::path(xdg) / "_.." / "user-defaults.json"},
        {"an empty identifier", xdg, "", fs::path(xdg) / "_" / "user-defaults.json"},
    };
    // HOME is fixed for every case in the table, so only XDG_DATA_HOME varies between them.
    test::ScopedEnv homeEnv("HOME", home.c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null value unsets the variable for this case.
        test::ScopedEnv xdgEnv("XDG_DATA_HOME", c.xdgDataHome ? c.xdgDataHome->c_str() : nullptr);
        EXPECT_EQ(FileUserDefaults::defaultFile(c.bundle), c.expected);
    }
    // Without HOME: the passwd entry's home, never a shared folder.
    {
        test::ScopedEnv noHome("HOME", nullptr);
        test::ScopedEnv noXdg("XDG_DATA_HOME", nullptr);
        // The effective user's passwd entry gives the home the store is expected to fall back to.
        const passwd* entry = ::getpwuid(::geteuid());
        ASSERT_TRUE(entry && entry->pw_dir);
        EXPECT_EQ(FileUserDefaults::defaultFile("com.example.wallet"),
                  fs::path(entry->pw_dir) / ".local/share/com.example.wallet/user-defaults.json");
        // An empty HOME falls back to passwd as well; appDataDirectory returns the folder without
        // the file name.
        test::ScopedEnv emptyHome("HOME", "");
        EXPECT_EQ(appDataDirectory("com.example.wallet"),
                  fs::path(entry->pw_dir) / ".local/share/com.example.wallet");
    }
    // The store made from the default path writes there.
    test::ScopedEnv xdgEnv("XDG_DATA_HOME", xdg.c_str());
    // Checks that the default path is used for writing too, creating the folders under
    // XDG_DATA_HOME.
    FileUserDefaults(FileUserDefaults::defaultFile("com.example.wallet")).set(boost::json::value(true), "k");
    EXPECT_TRUE(fs::exists(fs::path(xdg) / "com.example.wallet" / "user-defaults.json"));
}

}  // namespace
}  // namespace tavrin::linux_
