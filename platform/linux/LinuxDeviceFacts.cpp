#include "platform/linux/LinuxDeviceFacts.hpp"

#include "platform/linux/FileLock.hpp"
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
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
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

// What stands at the secret's name.
enum class Kept {
    usable,      ///< this user's regular file of 32 bytes, which only they may read
    missing,     ///< nothing
    link,        ///< a symbolic link, which is never followed
    unusable,    ///< anything else: another size, owner or kind of file
    unreadable,  ///< could not be told now (out of descriptors, an I/O error)
};

struct Found {
    Kept kept = Kept::missing;
    Secret secret{};
    std::string error;  ///< why it is unreadable
    ~Found() { OPENSSL_cleanse(secret.data(), secret.size()); }
};

/// A descriptor closed when it goes.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The secret kept at `path`: only a regular file of this user of exactly 32
// bytes, opened without following a link. One that others may read too is
// made private and kept: a backup restored with the usual umask is still the
// identity. Its mode is changed on the descriptor that was judged, so it is
// that file, and no other put at the name meanwhile, that changes.
Found readSecret(const std::filesystem::path& path) {
    const Descriptor fd{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (fd.fd < 0) {
        switch (errno) {
            case ENOENT: return {Kept::missing};
            case ELOOP: return {Kept::link};
            case EINTR: case EIO: case EMFILE: case ENFILE: case ENOMEM:
                return {Kept::unreadable, {}, std::strerror(errno)};
            default: return {Kept::unusable};  // a socket, a file this user may not read, ...
        }
    }
    struct stat info {};
    Found found{Kept::unusable};
    if (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_size != static_cast<off_t>(found.secret.size()))
        return found;
    if ((info.st_mode & 077) != 0) {
        if (::fchmod(fd.fd, S_IRUSR | S_IWUSR) != 0)
            return {Kept::unreadable, {}, std::string("others may read it, and it cannot be made private (") +
                                              std::strerror(errno) + ")"};
        log("Vendor identifier: " + path.string() +
            " could be read by others; it is kept, and only its user may read it from now on");
    }
    // A secret of the right form that cannot be read now is no reason to replace it.
    errno = 0;
    if (readAll(fd.fd, found.secret.data(), found.secret.size())) found.kept = Kept::usable;
    else found = {Kept::unreadable, {}, errno ? std::strerror(errno) : "it ended before its 32 bytes"};
    return found;
}

void logLink(const std::filesystem::path& path) {
    log("Vendor identifier: " + path.string() +
        " is a link, which is not followed: there is no vendor identifier while it is there");
}

void logUnreadable(const std::filesystem::path& path, const std::string& error) {
    log("Vendor identifier: the secret " + path.string() + " cannot be used now: " + error);
}

// The secret found at `path`; where there is none to use, a console line
// says why (a link, a read that failed).
std::optional<Secret> useFound(const std::filesystem::path& path, const Found& found) {
    switch (found.kept) {
        case Kept::usable: return found.secret;
        case Kept::link: logLink(path); break;
        case Kept::unreadable: logUnreadable(path, found.error); break;
        case Kept::missing: case Kept::unusable: break;
    }
    return std::nullopt;
}

// Makes the secret where there is none, or replaces one that cannot serve.
// Where the user has none yet and this app's earlier release kept one of its
// own (`earlier`) that would serve, that one becomes the user's, so the app
// keeps its identifier across the upgrade; the earlier file is left where
// it is, so going back to that release keeps it too.
//
// Held meanwhile: an exclusive lock on a lock file beside the secret, opened
// read-write (NFS takes flock as a byte-range lock, which a descriptor open
// only for reading cannot take). What stands at the name is read again under
// it: a link found then is left alone. The new secret is written to a file
// of its own (created exclusively, 0600, never through a link) and fsynced
// before it gets the name, so the name never shows half a secret. Where
// there was none it gets the name by link(), which fails where a name
// stands: of apps doing it at once exactly one gives the name its secret,
// the others read it, and that holds without the lock too, where the file
// system gives none, and across machines whose locks do not see each other.
// One that cannot serve is replaced by rename() (never writing through what
// stands there), and only under the lock: two apps replacing it at once
// without one could each keep their own.
std::optional<Secret> renewSecret(const std::filesystem::path& path, const std::filesystem::path& earlier) {
    const auto folder = path.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) {
        log("Vendor identifier: cannot open " + folder.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    const std::string lockFile = path.string() + ".lock";
    const Descriptor lock{::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600)};
    const bool locked = lock.fd >= 0 && lockWithin(lock.fd, std::chrono::seconds(10));
    const int lockError = errno;
    if (!locked && (lock.fd < 0 || !lockingUnsupported(lockError))) {
        log("Vendor identifier: cannot lock " + lockFile + ": " + std::strerror(lockError));
        return std::nullopt;
    }

    const auto found = readSecret(path);
    if (found.kept == Kept::unusable && !locked) {
        log("Vendor identifier: " + path.string() +
            " is not this user's 32-byte secret, and it cannot be replaced safely without a lock (" +
            std::strerror(lockError) + "): there is no vendor identifier until it is removed");
        return std::nullopt;
    }
    if (found.kept != Kept::missing && found.kept != Kept::unusable) return useFound(path, found);

    Secret secret{};
    bool adopted = false;
    if (found.kept == Kept::missing) {
        const auto before = readSecret(earlier);
        const auto notAdopted = [&](const std::string& why) {
            log("Vendor identifier: " + earlier.string() + ", the secret this app kept before, " + why +
                ": a fresh secret is made, so the vendor identifier changes once");
        };
        switch (before.kept) {
            case Kept::usable: secret = before.secret; adopted = true; break;
            case Kept::missing: break;
            // It may serve once it can be read: a fresh secret now would lose it for good.
            case Kept::unreadable: logUnreadable(earlier, before.error); return std::nullopt;
            case Kept::link: notAdopted("is a link, which is not followed"); break;
            case Kept::unusable: notAdopted("is not this user's 32-byte secret"); break;
        }
    }
    unsigned char nonce[8];
    if ((!adopted && RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) ||
        RAND_bytes(nonce, sizeof nonce) != 1) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return std::nullopt;
    }
    std::string temp = path.string() + ".new-";
    for (unsigned char c : nonce) temp += "0123456789abcdef"[c >> 4], temp += "0123456789abcdef"[c & 15];
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        log("Vendor identifier: cannot create " + temp + ": " + std::strerror(errno));
        OPENSSL_cleanse(secret.data(), secret.size());
        return std::nullopt;
    }
    const bool written = writeAll(fd, secret.data(), secret.size()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    bool named = false;
    bool taken = false;  // another app gave the name its secret first
    if (written && closed && found.kept == Kept::unusable) {
        named = ::rename(temp.c_str(), path.c_str()) == 0;
    } else if (written && closed) {
        named = ::link(temp.c_str(), path.c_str()) == 0;
        taken = !named && errno == EEXIST;
        // NFS may answer a link it made with an error (a retried request whose
        // first answer was lost): the temporary file's link count tells.
        struct stat info {};
        const int linkError = errno;
        if (!named && ::lstat(temp.c_str(), &info) == 0 && info.st_nlink == 2) named = true, taken = false;
        errno = linkError;
    }
    const std::string error = std::strerror(errno);
    if (!named || found.kept == Kept::missing) ::unlink(temp.c_str());
    if (!named) OPENSSL_cleanse(secret.data(), secret.size());
    if (taken) {
        const auto winner = readSecret(path);
        if (winner.kept == Kept::missing || winner.kept == Kept::unusable) {
            log("Vendor identifier: cannot keep the secret at " + path.string() +
                ": what took the name first is not this user's 32-byte secret");
            return std::nullopt;
        }
        return useFound(path, winner);
    }
    if (!named) {
        log(found.kept == Kept::missing ? "Vendor identifier: cannot keep the secret at " + path.string() + ": " + error
                                        : "Vendor identifier: cannot replace " + path.string() + ": " + error);
        return std::nullopt;
    }
    // The name must survive a crash too, or the next run makes another identity.
    ::fsync(dir.fd);
    if (adopted)
        log("Vendor identifier: " + earlier.string() + ", the secret this app kept before, is now the user's secret " +
            path.string() + ": its vendor identifier stays");
    if (found.kept == Kept::unusable)
        log("Vendor identifier: " + path.string() +
            " was not this user's 32-byte secret; a fresh secret replaces it, so the vendor identifier changes once");
    return secret;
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
    return userSdkDirectory() / "vendor-secret";
}

std::optional<std::string> LinuxDeviceFacts::identifierForVendor() const {
    Secret secret{};
    {
        std::lock_guard lock(mutex_);
        if (!secret_) {
            std::filesystem::path path, earlier;
            try {
                path = vendorSecretFile();
                // Where the releases that kept a secret per app kept this app's.
                earlier = appDataDirectory(bundleIdentifier_) / "vendor-secret";
            } catch (const std::exception& error) {
                log(std::string("Vendor identifier: ") + error.what());
                return std::nullopt;
            }
            const auto found = readSecret(path);
            secret_ = found.kept == Kept::missing || found.kept == Kept::unusable ? renewSecret(path, earlier)
                                                                                   : useFound(path, found);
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
