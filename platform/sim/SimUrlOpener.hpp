#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/UrlOpener.hpp>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tavrin::sim {

/// Installed apps as a set of URL schemes the test registers. Records every
/// question and every URL opened.
class TAVRIN_API SimUrlOpener final : public platform::UrlOpener {
public:
    bool canOpenURL(const std::string& url) override;
    void open(const std::string& url, std::function<void(bool opened)> completion) override;

    /// An app that handles `scheme` (letter case does not matter) is installed.
    void registerScheme(const std::string& scheme);

    /// The URLs asked about with canOpenURL(), in order.
    std::vector<std::string> queries() const;
    /// The URLs an app took, in order.
    std::vector<std::string> opened() const;

private:
    bool handles(const std::string& url) const;

    mutable std::mutex mutex_;
    std::set<std::string> schemes_;
    std::vector<std::string> queries_;
    std::vector<std::string> opened_;
};

}  // namespace tavrin::sim
