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

// One value of /etc/os-release, unquoted.
std::optional<std::string> osReleaseValue(const std::filesystem::path& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = trim(line.substr(key.size() + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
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

std::string LinuxDeviceFacts::systemName() const {
    if (auto name = osReleaseValue(sources_.osRelease, "NAME")) return *name;
    return "Linux";
}

std::string LinuxDeviceFacts::systemVersion() const {
    if (auto version = osReleaseValue(sources_.osRelease, "VERSION_ID")) return *version;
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
    if (!machineId) machineId = readFirstLine(sources_.fallbackMachineId);
    if (!machineId) return std::nullopt;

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
