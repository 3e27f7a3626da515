#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/AppBundle.hpp>

namespace tavrin::linux_ {

/// The host app as it identifies itself; its folders live under its data
/// directory (`$XDG_DATA_HOME/<bundleIdentifier>`, or `~/.local/share/...`).
class TAVRIN_API LinuxAppBundle final : public platform::AppBundle {
public:
    LinuxAppBundle(std::string bundleIdentifier, std::string shortVersionString);

    std::string bundleIdentifier() const override { return bundleIdentifier_; }
    std::string shortVersionString() const override { return shortVersion_; }
    std::filesystem::path documentsDirectory() const override;
    std::filesystem::path dataDirectory() const override;

private:
    std::string bundleIdentifier_;
    std::string shortVersion_;
};

}  // namespace tavrin::linux_
