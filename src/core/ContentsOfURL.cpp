/*
 * Reads a URL's whole content: file URLs straight from disk, http and https through a reader
 * installed at run time and kept behind a mutex. Any other scheme, a malformed URL, or a web URL
 * with no reader installed throws the unsupported-URL error.
 */
#include "core/ContentsOfURL.hpp"

#include <tavrin/Error.hpp>

#include <boost/url/parse.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace tavrin {
namespace {

std::mutex readerMutex;
RemoteContentsReader remoteReader;

Error unsupported(const std::string& url) {
    return Error("NSURLErrorDomain", -1002, "unsupported URL: " + url);
}

}  // namespace

void setRemoteContentsReader(RemoteContentsReader reader) {
    std::lock_guard lock(readerMutex);
    remoteReader = std::move(reader);
}

Bytes contentsOfURL(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) throw unsupported(url);
    const std::string scheme(parsed->scheme());
    if (parsed->scheme_id() == boost::urls::scheme::file) {
        if (!parsed->encoded_host().empty() && parsed->host() != "localhost") throw unsupported(url);
        const std::string path = parsed->path();
        std::error_code ec;
        // A folder opens as a stream on Linux but reads as nothing.
        if (std::filesystem::is_directory(path, ec))
            throw Error("NSCocoaErrorDomain", 256, "The file couldn't be opened.");
        std::ifstream in(path, std::ios::binary);
        if (!in) throw Error("NSCocoaErrorDomain", 260, "The file couldn't be opened because there is no such file.");
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw Error("NSCocoaErrorDomain", 256, "The file couldn't be opened.");
        return data;
    }
    if (parsed->scheme_id() == boost::urls::scheme::http || parsed->scheme_id() == boost::urls::scheme::https) {
        // The reader is copied under the lock and called outside it, so a slow download never
        // blocks setRemoteContentsReader, and a reader that installs another one cannot deadlock
        // on the mutex.
        RemoteContentsReader reader;
        {
            std::lock_guard lock(readerMutex);
            reader = remoteReader;
        }
        if (reader) return reader(url);
    }
    throw unsupported(url);
}

}  // namespace tavrin
