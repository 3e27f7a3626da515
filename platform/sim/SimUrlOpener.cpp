/*
 * Simulates which URLs an installed app would open: a URL counts when its parsed scheme,
 * lowercased, is in the set of registered schemes. canOpenURL records every question, and open
 * records only the URLs that were taken. A mutex guards the set and both lists, and completions
 * run only after it is released.
 */
#include "platform/sim/SimUrlOpener.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace tavrin::sim {
namespace {

std::string lower(std::string text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

bool SimUrlOpener::handles(const std::string& url) const {
    // A fragment does not change which app opens the link.
    auto parsed = boost::urls::parse_uri(url);
    // A string that parse_uri rejects, such as a relative "/path", is never handled.
    if (!parsed) return false;
    return schemes_.count(lower(std::string(parsed->scheme()))) > 0;
}

bool SimUrlOpener::canOpenURL(const std::string& url) {
    std::lock_guard lock(mutex_);
    // The URL is recorded even when the answer is false.
    queries_.push_back(url);
    return handles(url);
}

void SimUrlOpener::open(const std::string& url, std::function<void(bool opened)> completion) {
    bool taken;
    {
        std::lock_guard lock(mutex_);
        taken = handles(url);
        if (taken) opened_.push_back(url);
    }
    // The completion runs synchronously, outside the lock, so it can call back into the opener
    // without deadlocking.
    if (completion) completion(taken);
}

void SimUrlOpener::registerScheme(const std::string& scheme) {
    std::lock_guard lock(mutex_);
    schemes_.insert(lower(scheme));
}

std::vector<std::string> SimUrlOpener::queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

std::vector<std::string> SimUrlOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace tavrin::sim
