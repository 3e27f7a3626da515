#include "service/AshieldService.hpp"

#include "enums/Status.hpp"

namespace tavrin {
namespace {

std::optional<std::string> textAt(const std::optional<boost::json::object>& args, const char* key) {
    if (!args) return std::nullopt;
    const auto* value = args->if_contains(key);
    if (!value || !value->is_string()) return std::nullopt;
    return std::string(value->get_string());
}

}  // namespace

AshieldService::AshieldService(std::shared_ptr<const platform::Platform> platform) : jsHandler_(std::move(platform)) {}

void AshieldService::ashieldInit(const boost::json::value& data,
                                 std::function<void(AshieldResponseModel)> completion) {
    const auto args = jsHandler_.processArgs({data});
    AshieldResponseModel answer;
    answer.success = false;
    answer.message = "Platform not supported!";
    answer.authTransactionID = textAt(args, "authTransactionId");
    answer.regTransactionID = textAt(args, "regTransactionId");
    answer.device = jsHandler_.getDeviceInfo();
    answer.errorCodes = std::vector<std::string>{std::string(Status(Status::platformNotSupported).errorName())};
    if (completion) completion(std::move(answer));
}

}  // namespace tavrin
