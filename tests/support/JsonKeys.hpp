#pragma once

// Answers and credential texts are compared key by key, their order included.

#include <boost/json/object.hpp>

#include <string>
#include <vector>

namespace tavrin::test {

/// The keys of `object` in the order they were written.
inline std::vector<std::string> keysOf(const boost::json::object& object) {
    std::vector<std::string> keys;
    for (const auto& entry : object) keys.emplace_back(entry.key());
    return keys;
}

} // namespace tavrin::test
