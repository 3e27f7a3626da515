#include "platform/linux/LinuxDeviceFacts.hpp"

#include "platform/linux/FileUserDefaults.hpp"

#include <tavrin/Log.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <fstream>
#include <iterator>

namespace tavrin::linux_ {
namespace {

std::string trim(std::string s) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

std::optional<std::string> readFirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    line = trim(line);
    if (line.empty()) return std::nullopt;
    return line;
}

// An os-release value as a shell would read it: inside double quotes a
// backslash keeps the next character ("\"", "\\", "\$", "\`"); single quotes
// keep everything; an unquoted value is taken as written.
std::string unquote(const std::string& raw) {
    if (raw.empty() || (raw.front() != '"' && raw.front() != '\'')) return raw;
    const char quote = raw.front();
    std::string value;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == quote) return value;
        if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
            value += raw[++i];
            continue;
        }
        value += c;
    }
    return raw;  // no closing quote: keep the text as it stands
}

// One value of an os-release file.
std::optional<std::string> osReleaseValue(const std::filesystem::path& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = unquote(trim(line.substr(key.size() + 1)));
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

using Secret = std::array<unsigned char, 32>;

bool readAll(int fd, unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The secret kept at `path`: only a regular file of this user that no one
// else may read or write, of exactly 32 bytes, opened without following a
// link. `missing` says there is no file at all.
std::optional<Secret> readSecret(const std::filesystem::path& path, bool& missing) {
    missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        missing = errno == ENOENT;
        if (!missing) log("Vendor identifier: the secret " + path.string() + " cannot be opened: " + std::strerror(errno));
        return std::nullopt;
    }
    struct stat info {};
    Secret secret{};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                    (info.st_mode & 077) == 0 && info.st_size == static_cast<off_t>(secret.size()) &&
                    readAll(fd, secret.data(), secret.size());
    ::close(fd);
    if (!ok) {
        log("Vendor identifier: " + path.string() + " is not this user's private 32-byte secret; it is left as it is");
        return std::nullopt;
    }
    return secret;
}

// Makes the secret once: 32 random bytes written to a file of its own
// (created exclusively, mode 0600, never through a link), then linked to
// `path`, which fails when anything, a link included, is there already. So
// `path` never shows a half-written secret, and of two processes making it at
// once both end with the one that was linked first.
std::optional<Secret> makeSecret(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    Secret secret{};
    unsigned char nonce[8];
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1 || RAND_bytes(nonce, sizeof nonce) != 1)
        return std::nullopt;
    std::string temp = path.string() + ".new-";
    for (unsigned char c : nonce) temp += "0123456789abcdef"[c >> 4], temp += "0123456789abcdef"[c & 15];
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        log("Vendor identifier: cannot create " + temp + ": " + std::strerror(errno));
        return std::nullopt;
    }
    const bool written = writeAll(fd, secret.data(), secret.size()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    const bool linked = written && closed && ::link(temp.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temp.c_str());
    OPENSSL_cleanse(nonce, sizeof nonce);
    if (linked) {
        // The name must survive a crash too, or the next run makes another identity.
        if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return secret;
    }
    OPENSSL_cleanse(secret.data(), secret.size());
    if (written && closed && linkError == EEXIST) {
        bool missing = false;
        return readSecret(path, missing);
    }
    log("Vendor identifier: cannot keep the secret at " + path.string());
    return std::nullopt;
}

}  // namespace

LinuxDeviceFacts::LinuxDeviceFacts(std::string bundleIdentifier)
    : LinuxDeviceFacts(std::move(bundleIdentifier), Sources{}) {}

LinuxDeviceFacts::LinuxDeviceFacts(std::string bundleIdentifier, Sources sources)
    : bundleIdentifier_(std::move(bundleIdentifier)), sources_(std::move(sources)) {}

std::string LinuxDeviceFacts::model() const {
    if (auto name = readFirstLine(sources_.productName)) return *name;
    utsname info{};
    if (::uname(&info) == 0) return info.machine;
    return "Linux";
}

std::optional<std::string> LinuxDeviceFacts::osRelease(const std::string& key) const {
    // The fallback is read only when the first file is missing, as os-release asks.
    std::error_code ec;
    const auto& path = std::filesystem::exists(sources_.osRelease, ec) ? sources_.osRelease : sources_.fallbackOsRelease;
    return osReleaseValue(path, key);
}

std::string LinuxDeviceFacts::systemName() const {
    if (auto name = osRelease("NAME")) return *name;
    return "Linux";
}

std::string LinuxDeviceFacts::systemVersion() const {
    if (auto version = osRelease("VERSION_ID")) return *version;
    utsname info{};
    if (::uname(&info) == 0) return info.release;
    return "";
}

std::string LinuxDeviceFacts::vendorOf(const std::string& bundleIdentifier) {
    const auto dot = bundleIdentifier.rfind('.');
    return dot == std::string::npos || dot == 0 ? bundleIdentifier : bundleIdentifier.substr(0, dot);
}

std::filesystem::path LinuxDeviceFacts::vendorSecretFile() const {
    if (!sources_.vendorSecret.empty()) return sources_.vendorSecret;
    return appDataDirectory(bundleIdentifier_) / "vendor-secret";
}

std::optional<std::string> LinuxDeviceFacts::identifierForVendor() const {
    Secret secret{};
    {
        std::lock_guard lock(mutex_);
        if (!secret_) {
            std::filesystem::path path;
            try {
                path = vendorSecretFile();
            } catch (const std::exception& error) {
                log(std::string("Vendor identifier: ") + error.what());
                return std::nullopt;
            }
            bool missing = false;
            secret_ = readSecret(path, missing);
            if (!secret_ && missing) secret_ = makeSecret(path);
            if (!secret_) return std::nullopt;
        }
        secret = *secret_;
    }

    const std::string vendor = vendorOf(bundleIdentifier_);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool made = HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
                           reinterpret_cast<const unsigned char*>(vendor.data()), vendor.size(), digest, &length) &&
                      length >= 16;
    OPENSSL_cleanse(secret.data(), secret.size());
    if (!made) return std::nullopt;

    // A name-based UUID (version 8, RFC 9562 variant) from the first 16 bytes.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x80);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uuid;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
        uuid += hex[digest[i] >> 4];
        uuid += hex[digest[i] & 15];
    }
    return uuid;
}

}  // namespace tavrin::linux_
