#include "service/GetFcmService.hpp"

#include "helper/HostCall.hpp"

#include <tavrin/Log.hpp>


namespace tavrin {

GetFcmService::GetFcmService(std::shared_ptr<const platform::Platform> platform) : jsHandler_(std::move(platform)) {}

void GetFcmService::getFcmToken(TavrinVerifyService* tavrinVerifyService,
                                std::function<void(GetFcmModel)> completion) {
    // Host code: whatever it throws must not cross into the bridge.
    const std::optional<std::string> token = hostCall::pushToken(tavrinVerifyService);
    logDebug("fcmTOken : " + token.value_or("fcm token"));

    // The page expects one answer whose "pushToken" is always a text; a host
    // without a token is answered with the empty one rather than left waiting.
    GetFcmModel answer;
    answer.pushToken = token.value_or("");
    answer.pushType = "firebase";
    answer.device = jsHandler_.getDeviceInfo();
    if (completion) completion(std::move(answer));
}

}  // namespace tavrin
