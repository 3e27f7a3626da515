#pragma once

#include <tavrin/platform/Platform.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {

/// Downloads a file into the host's documents folder. Holds only the platform
/// it uses; nothing in the SDK calls it.
class FileDownloadService {
public:
    /// Throws std::invalid_argument when `platform` is missing.
    explicit FileDownloadService(std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~FileDownloadService() = default;

    /// Saves the body of `url` (whatever its HTTP status) as the URL's last
    /// path component in the documents folder, replacing a file of that name.
    /// Completes once, on the HTTP client's callback queue, with the saved
    /// file's path (percent escapes kept as in its file URL) or with nothing.
    /// A name that is not a plain file name inside the folder fails at once:
    /// nothing is fetched and nothing is removed. Before it saves, it removes
    /// the hidden copies (".tavrin-download-<n>") that downloads whose process
    /// died before their rename left in the folder, once unwritten for 15
    /// minutes: regular files only, never a link.
    virtual void fileDownload(std::string url, std::function<void(std::optional<std::string>)> completion);

private:
    std::shared_ptr<const platform::Platform> platform_;
};

}  // namespace tavrin
