#pragma once

#include "model/DeviceModel.hpp"

#include <tavrin/platform/Platform.hpp>

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

/// The argument and device helper each bridge service owns.
class JsHandler {
public:
    /// Throws std::invalid_argument when `platform` is missing or has no device facts or user defaults.
    explicit JsHandler(std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~JsHandler() = default;

    /// The keys of `fieldKeys` that `args` holds no entry for, in list order
    /// (twice when listed twice). A key present with null counts as present.
    virtual std::vector<std::string> validateRequiredFields(const boost::json::object& args,
                                                            const std::vector<std::string>& fieldKeys);

    /// The first element when it is a JSON object; nothing otherwise (an empty
    /// list, or a first element of any other kind).
    virtual std::optional<boost::json::object> processArgs(const std::vector<boost::json::value>& args);

    /// This device's record, built anew.
    virtual DeviceModel getDeviceInfo();

private:
    std::shared_ptr<const platform::Platform> platform_;
};

}  // namespace tavrin
