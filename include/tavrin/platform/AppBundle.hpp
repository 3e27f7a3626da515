#pragma once

#include <tavrin/Export.h>

#include <filesystem>
#include <string>

namespace tavrin::platform {

/// The host application as the SDK sees it.
class TAVRIN_API AppBundle {
public:
    virtual ~AppBundle() = default;
    /// Reverse-DNS identifier of the host app ("com.example.wallet").
    virtual std::string bundleIdentifier() const = 0;
    /// The version the user sees ("2.4.1").
    virtual std::string shortVersionString() const = 0;
    /// The host's documents folder; created on first use.
    virtual std::filesystem::path documentsDirectory() const = 0;
    /// The host's private data folder for files the user never sees.
    virtual std::filesystem::path dataDirectory() const = 0;
};

}  // namespace tavrin::platform
