#pragma once

#include "interface/JsHandler.hpp"
#include "model/GetFcmModel.hpp"

#include <tavrin/TavrinVerifyService.hpp>
#include <tavrin/platform/Platform.hpp>

#include <functional>
#include <memory>

namespace tavrin {

/// Answers "getFcmToken" with the host's push token. Keeps no token: each
/// request asks the host again.
class GetFcmService {
public:
    /// Throws std::invalid_argument when `platform` is missing or has no device facts or user defaults.
    explicit GetFcmService(std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~GetFcmService() = default;

    /// Asks `tavrinVerifyService` for its token on the caller's thread and
    /// completes once, before returning. A host that has no token (or no host
    /// object) gives the empty text as the token.
    virtual void getFcmToken(TavrinVerifyService* tavrinVerifyService, std::function<void(GetFcmModel)> completion);

private:
    JsHandler jsHandler_;
};

}  // namespace tavrin
