#include "service/FileDownloadService.hpp"

#include "api/HttpUrl.hpp"
#include "core/PlatformRequirements.hpp"
#include "core/Url.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/AppBundle.hpp>
#include <tavrin/platform/HttpClient.hpp>

#include <boost/url/pct_string_view.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

namespace tavrin {
namespace fs = std::filesystem;
namespace {

/// The source URL's last path component, decoded, as a phone names the file:
/// trailing slashes are ignored and the query is not part of it. Nothing when
/// the result is not a plain name that stays inside the documents folder.
std::optional<std::string> plainFileName(const std::string& url) {
    auto parsed = parseAbsoluteUrl(url);
    if (!parsed) return std::nullopt;
    std::string path(parsed->encoded_path());
    while (!path.empty() && path.back() == '/') path.pop_back();
    // Split before decoding, as a phone does: an escaped "/" stays in the name
    // and so refuses it below.
    const std::string last = path.substr(path.find_last_of('/') + 1);
    auto escaped = boost::urls::make_pct_string_view(last);
    if (!escaped) return std::nullopt;
    const std::string name = escaped->decode();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return std::nullopt;
    return name;
}

/// A local path as the text of its file URL: "file://" and the path with the
/// characters a URL path cannot hold percent-escaped.
std::string fileUrlText(const fs::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        const bool plain = std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
                                                  std::string_view::npos;
        if (plain && c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string describe(const std::error_code& ec) { return ec.message(); }

constexpr std::string_view kCopyPrefix = ".tavrin-download-";

/// How long a copy goes unwritten before it counts as left behind: a live
/// copy is written steadily until it is renamed.
constexpr auto kStaleCopyAge = std::chrono::minutes(15);

/// Removes what downloads that died between their copy and its rename left in
/// `documents`: hidden copies named as copyBeside names them, regular files
/// only (never a link, nor what one points to) that nobody wrote for a
/// while, so another process's copy in progress stays.
void removeStaleCopies(const fs::path& documents) {
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(documents, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string_view number = std::string_view(name).substr(std::min(name.size(), kCopyPrefix.size()));
        if (!name.starts_with(kCopyPrefix) || number.empty() ||
            !std::all_of(number.begin(), number.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::error_code ignored;
        if (it->symlink_status(ignored).type() != fs::file_type::regular) continue;
        const auto written = fs::last_write_time(it->path(), ignored);
        // Should a link take its place meanwhile, remove() unlinks the link alone.
        if (!ignored && now - written >= kStaleCopyAge) fs::remove(it->path(), ignored);
    }
}

/// Copies `from` to a new file beside `to`, created exclusively so nothing
/// else's file is written through; `part` names it (empty when none was made).
std::error_code copyBeside(const fs::path& from, const fs::path& to, fs::path& part) {
    std::random_device random;
    std::error_code ec;
    for (int attempt = 0; attempt < 8; ++attempt) {
        part = to.parent_path() / (std::string(kCopyPrefix) + std::to_string(random()));
        ec.clear();
        if (fs::copy_file(from, part, fs::copy_options::none, ec)) return {};
        if (ec != std::errc::file_exists) return ec;  // `part` may hold a part of the copy
        part.clear();  // someone else's
    }
    return ec;
}

/// A move that also works across file systems (the temporary folder and the
/// documents folder may differ). There the file is copied to a hidden name in
/// the destination's folder and renamed into place, as a move would appear:
/// the destination never holds part of a file, and a copy that fails (a full
/// disk) leaves nothing behind.
std::error_code moveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec != std::errc::cross_device_link) return ec;
    fs::path part;
    ec = copyBeside(from, to, part);
    if (!ec) fs::rename(part, to, ec);
    if (ec) {
        std::error_code ignored;
        if (!part.empty()) fs::remove(part, ignored);
        return ec;
    }
    // The file is in place; a temporary left behind loses nothing.
    fs::remove(from, ec);
    return {};
}

void save(const std::shared_ptr<const platform::Platform>& platform, const std::string& name,
          const std::optional<fs::path>& file, const std::optional<Error>& error,
          const std::function<void(std::optional<std::string>)>& completion) {
    if (!file) {
        completion(std::nullopt);
        log("Failed to download file: " +
            (error ? error->localizedDescription().value_or(error->text()) : std::string("Unknown error")));
        return;
    }
    fs::path documents;
    try {
        if (platform->appBundle) documents = platform->appBundle->documentsDirectory();
    } catch (const std::exception&) {
        documents.clear();
    }
    std::error_code ec;
    if (documents.empty() || !fs::is_directory(documents, ec)) {
        completion(std::nullopt);
        log("Documents directory not found");
        return;
    }
    removeStaleCopies(documents);
    const fs::path destination = documents / name;
    if (fs::exists(fs::symlink_status(destination, ec))) {
        fs::remove(destination, ec);
        if (ec) {
            completion(std::nullopt);
            log("Failed to remove existing file: " + describe(ec));
            return;
        }
    }
    if (auto moved = moveFile(*file, destination)) {
        completion(std::nullopt);
        log("Failed to save file: " + describe(moved));
        return;
    }
    const std::string url = fileUrlText(destination);
    completion(url.substr(std::string("file://").size()));
    log("File downloaded successfully. Location: " + url);
}

}  // namespace

FileDownloadService::FileDownloadService(std::shared_ptr<const platform::Platform> platform)
    : platform_(requirePlatform(std::move(platform), "FileDownloadService", {})) {}

void FileDownloadService::fileDownload(std::string url, std::function<void(std::optional<std::string>)> completion) {
    if (!completion) completion = [](std::optional<std::string>) {};
    auto http = platform_->http;
    if (!http) {
        completion(std::nullopt);
        log("Failed to download file: No HTTP client is available.");
        return;
    }
    auto name = isHttpUrl(url) ? plainFileName(url) : std::nullopt;
    if (!name) {
        // Refused before anything is fetched; the answer still comes on the
        // client's queue, like every other outcome.
        const std::string reason = isHttpUrl(url) ? "the URL names no plain file name" : "unsupported URL";
        http->callbackQueue()->async([completion = std::move(completion), reason] {
            completion(std::nullopt);
            log("Failed to download file: " + reason);
        });
        return;
    }
    platform::HttpRequest request;
    request.url = std::move(url);
    http->downloadTask(std::move(request),
                       [platform = platform_, name = *name, completion = std::move(completion)](
                           std::optional<fs::path> file, std::optional<platform::HttpResponse>,
                           std::optional<Error> error) { save(platform, name, file, error, completion); });
}

}  // namespace tavrin
