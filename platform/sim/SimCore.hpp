/*
 * Test-side implementations of three platform interfaces: user defaults kept in one JSON object,
 * device facts a test can replace, and an app bundle rooted at a directory the test chooses. The
 * defaults and the facts guard their state with a mutable mutex, so const getters can lock it. The
 * bundle holds only values fixed at construction, so it needs no lock. snapshot() and restore()
 * copy the defaults out and back in whole.
 */
#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/AppBundle.hpp>
#include <tavrin/platform/DeviceFacts.hpp>
#include <tavrin/platform/UserDefaults.hpp>

#include <boost/json/object.hpp>

#include <filesystem>
#include <mutex>

namespace tavrin::sim {

/// User defaults held in memory; `snapshot()` and `restore()` let a test
/// stand for an app restart.
class TAVRIN_API MemoryUserDefaults final : public platform::UserDefaults {
public:
    std::optional<boost::json::value> object(const std::string& key) const override;
    void set(const boost::json::value& value, const std::string& key) override;
    void removeObject(const std::string& key) override;

    boost::json::object snapshot() const;
    void restore(boost::json::object values);

private:
    // Mutable so that the const members object() and snapshot() can lock it.
    mutable std::mutex mutex_;
    // Key-to-JSON map. Every member of the class reads or writes it only under mutex_.
    boost::json::object values_;
};

/// Device facts a test sets; the defaults look like a phone.
class TAVRIN_API SimDeviceFacts final : public platform::DeviceFacts {
public:
    // Copied in whole by set(), so a reader never sees some fields from the old facts and some
    // from the new.
    struct Facts {
        std::string model = "iPhone";
        std::string systemName = "iOS";
        std::string systemVersion = "17.4";
        // A test may set this to nullopt; identifierForVendor() then returns nothing.
        std::optional<std::string> identifierForVendor = "5A1C2F4E-8B3D-4E6A-9C7B-0D1E2F3A4B5C";
    };

    // Keeps the Facts defaults above.
    SimDeviceFacts() = default;
    explicit SimDeviceFacts(Facts facts) : facts_(std::move(facts)) {}

    std::string model() const override;
    std::string systemName() const override;
    std::string systemVersion() const override;
    std::optional<std::string> identifierForVendor() const override;

    // Replaces all four facts together under the lock.
    void set(Facts facts);

private:
    mutable std::mutex mutex_;
    Facts facts_;
};

/// A host app whose folders live under a directory the test owns.
class TAVRIN_API SimAppBundle final : public platform::AppBundle {
public:
    // When a test passes only the root, the bundle identifier and version take these defaults.
    SimAppBundle(std::filesystem::path root, std::string bundleIdentifier = "com.tavrin.demo",
                 std::string shortVersionString = "1.0.0");

    // Both getters return copies of values never changed after construction, so neither locks.
    std::string bundleIdentifier() const override { return bundleIdentifier_; }
    std::string shortVersionString() const override { return shortVersion_; }
    std::filesystem::path documentsDirectory() const override;
    std::filesystem::path dataDirectory() const override;

private:
    // The folders are created lazily by the directory getters; the constructor does not touch the
    // filesystem.
    std::filesystem::path root_;
    std::string bundleIdentifier_;
    std::string shortVersion_;
};

}  // namespace tavrin::sim
