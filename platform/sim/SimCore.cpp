/*
 * A mutex-guarded JSON key/value store, a mutex-guarded record of device facts, and an app bundle
 * whose folders sit under a chosen root. Each getter takes the lock and returns by value, so a
 * caller never holds a reference into state that another thread is replacing.
 */
#include "platform/sim/SimCore.hpp"

namespace tavrin::sim {

// Returns a copy of the stored value, so later set() or restore() calls do not change what the
// caller holds. An absent key gives nullopt, not a JSON null.
std::optional<boost::json::value> MemoryUserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (const auto* value = values_.if_contains(key)) return *value;
    return std::nullopt;
}

// Inserts or overwrites: a second set() for the same key replaces the first value.
void MemoryUserDefaults::set(const boost::json::value& value, const std::string& key) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}

// Erasing a key that is not present does nothing.
void MemoryUserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

// The whole map is copied under one lock, so the result is a consistent view even while other
// threads write.
boost::json::object MemoryUserDefaults::snapshot() const {
    std::lock_guard lock(mutex_);
    return values_;
}

// Replaces every key at once rather than merging; a key missing from `values` is gone afterwards.
void MemoryUserDefaults::restore(boost::json::object values) {
    std::lock_guard lock(mutex_);
    values_ = std::move(values);
}

std::string SimDeviceFacts::model() const {
    std::lock_guard lock(mutex_);
    return facts_.model;
}
std::string SimDeviceFacts::systemName() const {
    std::lock_guard lock(mutex_);
    return facts_.systemName;
}
std::string SimDeviceFacts::systemVersion() const {
    std::lock_guard lock(mutex_);
    return facts_.systemVersion;
}
std::optional<std::string> SimDeviceFacts::identifierForVendor() const {
    std::lock_guard lock(mutex_);
    return facts_.identifierForVendor;
}
void SimDeviceFacts::set(Facts facts) {
    std::lock_guard lock(mutex_);
    facts_ = std::move(facts);
}

SimAppBundle::SimAppBundle(std::filesystem::path root, std::string bundleIdentifier, std::string shortVersionString)
    : root_(std::move(root)), bundleIdentifier_(std::move(bundleIdentifier)), shortVersion_(std::move(shortVersionString)) {}

// Creates the folder and any missing parents on every call, so the caller can write into the
// returned path at once. create_directories throws filesystem_error if it cannot create them.
std::filesystem::path SimAppBundle::documentsDirectory() const {
    auto dir = root_ / "Documents";
    std::filesystem::create_directories(dir);
    return dir;
}

// Same as documentsDirectory(), for the "Data" folder under the root.
std::filesystem::path SimAppBundle::dataDirectory() const {
    auto dir = root_ / "Data";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace tavrin::sim
