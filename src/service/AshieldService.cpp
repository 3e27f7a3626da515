/*
 * Answers the Ashield init action with a fixed platform-not-supported failure. The answer copies
 * the page's two transaction ids and the device facts from the JsHandler.
 */
#include "service/AshieldService.hpp"

#include "core/Json.hpp"
#include "enums/Status.hpp"

namespace tavrin {

AshieldService::AshieldService(std::shared_ptr<const platform::Platform> platform) : jsHandler_(std::move(platform)) {}

void AshieldService::ashieldInit(const boost::json::value& data,
                                 std::function<void(AshieldResponseModel)> completion) {
    // The posted value goes to processArgs as a one-item list, and both ids are read from its
    // result.
    const auto args = jsHandler_.processArgs({data});
    AshieldResponseModel answer;
    answer.success = false;
    answer.message = "Platform not supported!";
    answer.authTransactionID = textValue(args, "authTransactionId");
    answer.regTransactionID = textValue(args, "regTransactionId");
    answer.device = jsHandler_.getDeviceInfo();
    answer.errorCodes = std::vector<std::string>{std::string(Status(Status::platformNotSupported).errorName())};
    if (completion) completion(std::move(answer));
}

}  // namespace tavrin
