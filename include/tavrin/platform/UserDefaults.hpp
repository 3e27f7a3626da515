#pragma once

#include <tavrin/Export.h>

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace tavrin::platform {

/// The host app's persistent key-value store ("standard user defaults").
/// Values are JSON values. Safe to use from any thread; a value set is seen by
/// every later read, also after the process restarts.
class TAVRIN_API UserDefaults {
public:
    virtual ~UserDefaults() = default;

    /// The value stored under `key`, or nothing.
    virtual std::optional<boost::json::value> object(const std::string& key) const = 0;
    /// Stores `value` under `key`, replacing what was there.
    virtual void set(const boost::json::value& value, const std::string& key) = 0;
    virtual void removeObject(const std::string& key) = 0;

    /// The text under `key`; nothing when absent or not a text.
    std::optional<std::string> string(const std::string& key) const;
    /// The dictionary under `key`; nothing when absent or not a dictionary.
    std::optional<boost::json::object> dictionary(const std::string& key) const;
};

}  // namespace tavrin::platform
