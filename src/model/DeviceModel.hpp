/*
 * Describes the device behind a bridge answer: model name, physical-device flag, OS version, id
 * and platform. Each is a plain required value, paired with its JSON key for coding through the
 * Record base.
 */
#pragma once

#include "core/Record.hpp"

#include <string>
#include <tuple>

namespace tavrin {

/// The device record most bridge answers carry under "device". All five
/// fields are required.
struct DeviceModel : Record<DeviceModel> {
    std::string model;
    // Defaults to false, so a default-made record reports a non-physical device until the flag is
    // set.
    bool isPhysicalDevice = false;
    std::string osVersion;
    std::string id;
    std::string platform;

    // With single optionals, a copy can replace or keep any field, but no field has an empty state
    // to clear to.
    struct With {
        std::optional<std::string> model;
        std::optional<bool> isPhysicalDevice;
        std::optional<std::string> osVersion;
        std::optional<std::string> id;
        std::optional<std::string> platform;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("model", &DeviceModel::model, &With::model),
                               field("isPhysicalDevice", &DeviceModel::isPhysicalDevice, &With::isPhysicalDevice),
                               field("osVersion", &DeviceModel::osVersion, &With::osVersion),
                               field("id", &DeviceModel::id, &With::id),
                               field("platform", &DeviceModel::platform, &With::platform));
    }
    bool operator==(const DeviceModel&) const = default;
};

}  // namespace tavrin
