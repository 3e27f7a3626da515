#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/UserDefaults.hpp>

#include <boost/json/object.hpp>

#include <filesystem>
#include <mutex>

namespace tavrin::linux_ {

/// User defaults in one JSON file, cached in memory. Every change rewrites
/// the file atomically (a temporary file of its own, created exclusively and
/// never through a link, fsync, rename), so a crash leaves the
/// old or the new content, never a mix. A file that is not a JSON object is
/// moved aside (with a console line) and the store starts empty; when it
/// cannot be moved aside, changes stay in memory so it is never overwritten.
/// A change that cannot be saved is kept in memory and reported as a console
/// line: the store never fails its caller. A value JSON cannot hold (a
/// non-finite number) stays in memory only, with a console line at each save.
class TAVRIN_API FileUserDefaults final : public platform::UserDefaults {
public:
    explicit FileUserDefaults(std::filesystem::path file);

    /// `$XDG_DATA_HOME/<bundleIdentifier>/user-defaults.json`, falling back to
    /// `~/.local/share` when XDG_DATA_HOME is not set.
    static std::filesystem::path defaultFile(const std::string& bundleIdentifier);

    std::optional<boost::json::value> object(const std::string& key) const override;
    void set(const boost::json::value& value, const std::string& key) override;
    void removeObject(const std::string& key) override;

    const std::filesystem::path& file() const { return file_; }

private:
    void load();
    void persist() const;
    void write() const;
    std::string fileText() const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    boost::json::object values_;
    bool persistent_ = true;
};

/// The data folder of a host app: `$XDG_DATA_HOME/<bundleIdentifier>` or
/// `~/.local/share/<bundleIdentifier>` (a relative XDG_DATA_HOME is ignored;
/// without HOME, the home of the user's passwd entry; with neither, it throws
/// std::runtime_error rather than fall back to a shared folder).
/// A "/" in the identifier becomes "_", and "", "." and ".." get a "_" in
/// front, so the folder always sits inside the data directory.
TAVRIN_API std::filesystem::path appDataDirectory(const std::string& bundleIdentifier);

/// What the SDK keeps per user rather than per app, shared by every host app
/// of the user: `$XDG_DATA_HOME/tavrinverify` (or under `~/.local/share`,
/// found as `appDataDirectory` finds it; throws as it does).
TAVRIN_API std::filesystem::path userSdkDirectory();

}  // namespace tavrin::linux_
