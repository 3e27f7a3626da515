#include "platform/linux/FileUserDefaults.hpp"

#include "core/Json.hpp"

#include <tavrin/Log.hpp>

#include <boost/json/parse.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrin::linux_ {
namespace fs = std::filesystem;

namespace {

void writeAll(int fd, const std::string& text, const fs::path& path) {
    std::size_t written = 0;
    while (written < text.size()) {
        const auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
        }
        written += static_cast<std::size_t>(n);
    }
}

void syncDirectory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// One folder name for a bundle identifier. The identifier comes from the host
// and names a reverse-DNS app id; a "/" or a "." / ".." name must not lead the
// folder out of the data directory.
std::string folderName(const std::string& bundleIdentifier) {
    std::string name;
    for (char c : bundleIdentifier) name += (c == '/' || c == '\0') ? '_' : c;
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    return name;
}

// A temporary name no other writer of the same file uses, in this process or another.
fs::path temporaryFor(const fs::path& file) {
    static std::atomic<unsigned long> counter{0};
    fs::path temp = file;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    return temp;
}

// A new temporary file beside `file`, made by this call: never one that was
// there before (a leftover, or a file or link someone planted at the name,
// which is skipped), and never written through a link.
std::pair<int, fs::path> createTemporaryFor(const fs::path& file) {
    for (int attempt = 0;; ++attempt) {
        fs::path temp = temporaryFor(file);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return {fd, std::move(temp)};
        if (errno != EEXIST || attempt == 1023)
            throw std::runtime_error("cannot create " + temp.string() + ": " + std::strerror(errno));
    }
}

// The home folder of the passwd entry of this process's user.
std::optional<fs::path> passwdHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 1 << 20)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return fs::path(found->pw_dir);
}

// The first free "<file>.corrupt-<stamp>[-n]" name, so an earlier copy is never replaced.
fs::path asideFor(const fs::path& file) {
    const auto stamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    fs::path aside = file;
    aside += ".corrupt-" + std::to_string(stamp);
    std::error_code ec;
    for (int n = 1; fs::exists(aside, ec); ++n) {
        aside = file;
        aside += ".corrupt-" + std::to_string(stamp) + "-" + std::to_string(n);
    }
    return aside;
}

// The user's data folder: XDG_DATA_HOME, else ~/.local/share.
fs::path dataHome() {
    fs::path base;
    // XDG asks to ignore a relative XDG_DATA_HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".local" / "share";
    } else if (auto passwd = passwdHome()) {
        // Never a shared folder such as /tmp: others could read the data or
        // plant files and links there.
        base = *passwd / ".local" / "share";
    } else {
        throw std::runtime_error("no data folder: HOME is not set and the user has no home in the passwd database");
    }
    return base;
}

}  // namespace

fs::path appDataDirectory(const std::string& bundleIdentifier) { return dataHome() / folderName(bundleIdentifier); }

fs::path userSdkDirectory() { return dataHome() / "tavrinverify"; }

fs::path FileUserDefaults::defaultFile(const std::string& bundleIdentifier) {
    return appDataDirectory(bundleIdentifier) / "user-defaults.json";
}

FileUserDefaults::FileUserDefaults(fs::path file) : file_(std::move(file)) { load(); }

void FileUserDefaults::load() {
    std::error_code ec;
    if (!fs::exists(file_, ec)) return;  // no file yet: an empty store
    std::ifstream in(file_, std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.bad() && in.is_open()) {
        boost::system::error_code parseError;
        // Read back whatever depth set() accepted, beyond the parser's default of 32.
        boost::json::parse_options options;
        options.max_depth = 512;
        auto value = boost::json::parse(text, parseError, {}, options);
        if (!parseError && value.is_object()) {
            values_ = std::move(value.as_object());
            return;
        }
    }
    in.close();
    const fs::path aside = asideFor(file_);
    std::error_code moveError;
    fs::rename(file_, aside, moveError);
    if (!moveError) {
        log("User defaults at " + file_.string() + " are not readable; moved aside to " + aside.string());
        return;
    }
    // Whatever is there must not be overwritten unseen: keep changes in memory.
    persistent_ = false;
    log("User defaults at " + file_.string() + " are not readable and could not be moved aside (" +
        moveError.message() + "); changes are kept in memory only");
}

void FileUserDefaults::persist() const {
    if (!persistent_) return;
    try {
        write();
    } catch (const std::exception& e) {
        // The value stays in memory for this run; the store must not fail its caller.
        log("User defaults could not be saved to " + file_.string() + ": " + e.what());
    }
}

// The stored values as one JSON object. A value JSON cannot hold (a number
// that overflowed to infinity) is left out with a console line, so it keeps
// only itself off disk, not every other change.
std::string FileUserDefaults::fileText() const {
    std::string text = "{";
    for (const auto& entry : values_) {
        std::string value;
        try {
            value = jsonText(entry.value());
        } catch (const Error& e) {
            log("User defaults could not save \"" + std::string(entry.key()) + "\" to " + file_.string() + ": " +
                e.text());
            continue;
        }
        if (text.size() > 1) text += ',';
        text += jsonText(boost::json::string(entry.key()));
        text += ':';
        text += value;
    }
    return text + "}";
}

void FileUserDefaults::write() const {
    fs::create_directories(file_.parent_path());
    auto [fd, temp] = createTemporaryFor(file_);
    try {
        writeAll(fd, fileText(), temp);
        if (::fsync(fd) != 0) throw std::runtime_error("cannot sync " + temp.string() + ": " + std::strerror(errno));
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0) throw std::runtime_error("cannot close " + temp.string() + ": " + std::strerror(errno));
        fs::rename(temp, file_);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    syncDirectory(file_.parent_path());
}

std::optional<boost::json::value> FileUserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (const auto* value = values_.if_contains(key)) return *value;
    return std::nullopt;
}

void FileUserDefaults::set(const boost::json::value& value, const std::string& key) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    persist();
}

void FileUserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (values_.erase(key)) persist();
}

}  // namespace tavrin::linux_
