/*
 * Holds the bridge's answer to a Sekura URL load: an outcome flag, a message, the fetch result and
 * the device. Each one is optional.
 */
#pragma once

#include "api/LoadSekuraUrl.hpp"
#include "core/Record.hpp"
#include "model/DeviceModel.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tavrin {

/// The bridge answer to "loadSekuraSessionUrl". Every field is left out of the
/// JSON when absent.
struct LoadSekuraURLModel : Record<LoadSekuraURLModel> {
    std::optional<bool> success;
    std::optional<std::string> message;
    std::optional<LoadSekuraUrl> result;
    std::optional<DeviceModel> device;

    // Mirrors each field with one more level of optional, and fields() pairs each member with its
    // counterpart here.
    struct With {
        std::optional<std::optional<bool>> success;
        std::optional<std::optional<std::string>> message;
        std::optional<std::optional<LoadSekuraUrl>> result;
        std::optional<std::optional<DeviceModel>> device;
    };
    // Gives each member its JSON key; the keys equal the member names, e.g. "result" for result.
    static constexpr auto fields() {
        return std::make_tuple(field("success", &LoadSekuraURLModel::success, &With::success),
                               field("message", &LoadSekuraURLModel::message, &With::message),
                               field("result", &LoadSekuraURLModel::result, &With::result),
                               field("device", &LoadSekuraURLModel::device, &With::device));
    }
    // Equal only when all four optionals match, absent ones included.
    bool operator==(const LoadSekuraURLModel&) const = default;
};

}  // namespace tavrin
