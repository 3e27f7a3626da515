#pragma once

#include "model/DeviceModel.hpp"

#include <tavrin/platform/Platform.hpp>

#include <memory>
#include <string>

namespace tavrin {

/// Builds the device record. Holds only the platform it reads.
class DeviceInfoService {
public:
    /// Throws std::invalid_argument when `platform` is missing or has no device facts or user defaults.
    explicit DeviceInfoService(std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~DeviceInfoService() = default;

    /// This device's record; never fails.
    virtual DeviceModel getDeviceInfo();
    /// The persistent device id under "device_id", created on first use. The
    /// first creation is serialised process-wide, so every record carries the
    /// one id that is stored.
    virtual std::string getOrCreateDeviceId();

    /// The build constant: false in simulator builds.
    static constexpr bool isPhysicalDevice() {
#if defined(TAVRIN_SIMULATOR_BUILD)
        return false;
#else
        return true;
#endif
    }

private:
    std::shared_ptr<const platform::Platform> platform_;
};

}  // namespace tavrin
