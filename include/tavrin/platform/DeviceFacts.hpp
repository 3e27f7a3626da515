#pragma once

#include <tavrin/Export.h>

#include <optional>
#include <string>

namespace tavrin::platform {

/// What the device says about itself.
class TAVRIN_API DeviceFacts {
public:
    virtual ~DeviceFacts() = default;
    /// The generic model name ("iPhone" on phones; the product name on a PC).
    virtual std::string model() const = 0;
    virtual std::string systemName() const = 0;
    virtual std::string systemVersion() const = 0;
    /// A stable identifier of this device for the host's vendor, as an
    /// upper-case canonical UUID text; nothing when the device cannot form one.
    virtual std::optional<std::string> identifierForVendor() const = 0;
};

}  // namespace tavrin::platform
