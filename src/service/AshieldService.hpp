#pragma once

#include "interface/JsHandler.hpp"
#include "model/AshieldResponseModel.hpp"

#include <tavrin/platform/Platform.hpp>

#include <boost/json/value.hpp>

#include <functional>
#include <memory>

namespace tavrin {

/// Answers the Ashield actions, which this platform does not support: one
/// fixed failure that echoes the page's transaction ids.
class AshieldService {
public:
    /// Throws std::invalid_argument when `platform` is missing or has no device facts or user defaults.
    explicit AshieldService(std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~AshieldService() = default;

    /// Completes once, before returning, on the caller's thread. `data` is the
    /// posted value as it came; an id that is absent or not a text is left out
    /// of the answer.
    virtual void ashieldInit(const boost::json::value& data, std::function<void(AshieldResponseModel)> completion);

private:
    JsHandler jsHandler_;
};

}  // namespace tavrin
