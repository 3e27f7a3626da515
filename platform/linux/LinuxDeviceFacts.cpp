#include "platform/linux/LinuxDeviceFacts.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sys/utsname.h>

#include <algorithm>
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

// A machine id is 32 hexadecimal digits; anything else ("uninitialized" on a
// first boot, an empty file) is no id.
bool isMachineId(const std::string& text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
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

std::optional<std::string> LinuxDeviceFacts::identifierForVendor() const {
    auto machineId = readFirstLine(sources_.machineId);
    if (!machineId || !isMachineId(*machineId)) machineId = readFirstLine(sources_.fallbackMachineId);
    if (!machineId || !isMachineId(*machineId)) return std::nullopt;

    const std::string vendor = vendorOf(bundleIdentifier_);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), machineId->data(), static_cast<int>(machineId->size()),
              reinterpret_cast<const unsigned char*>(vendor.data()), vendor.size(), digest, &length) ||
        length < 16)
        return std::nullopt;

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
