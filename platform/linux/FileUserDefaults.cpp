#include "platform/linux/FileUserDefaults.hpp"

#include "core/Json.hpp"

#include <tavrin/Log.hpp>

#include <boost/json/parse.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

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

}  // namespace

fs::path appDataDirectory(const std::string& bundleIdentifier) {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".local" / "share";
    } else {
        base = fs::temp_directory_path();
    }
    return base / bundleIdentifier;
}

fs::path FileUserDefaults::defaultFile(const std::string& bundleIdentifier) {
    return appDataDirectory(bundleIdentifier) / "user-defaults.json";
}

FileUserDefaults::FileUserDefaults(fs::path file) : file_(std::move(file)) { load(); }

void FileUserDefaults::load() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;  // no file yet: an empty store
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec);
    if (!ec && value.is_object()) {
        values_ = std::move(value.as_object());
        return;
    }
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    fs::path aside = file_;
    aside += ".corrupt-" + std::to_string(stamp);
    std::error_code moveError;
    fs::rename(file_, aside, moveError);
    log("User defaults at " + file_.string() + " are not readable; moved aside to " + aside.string());
}

void FileUserDefaults::persist() const {
    fs::create_directories(file_.parent_path());
    fs::path temp = file_;
    temp += ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + temp.string() + ": " + std::strerror(errno));
    try {
        writeAll(fd, jsonText(values_), temp);
        if (::fsync(fd) != 0) throw std::runtime_error("cannot sync " + temp.string() + ": " + std::strerror(errno));
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    fs::rename(temp, file_);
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
