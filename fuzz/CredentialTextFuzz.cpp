// The credential texts the passkey service reads back from a ceremony: a
// controller that answers every request with a fuzzed outcome (success flag,
// message, credential text) stands in for the authenticator, and both flows
// run over it. Invariants besides "no crash": each flow answers exactly once,
// after the call, on the main queue; every answer encodes, and its text is a
// JSON object; a credential that was read comes with the ceremony's own
// success and message.
#include "FuzzSupport.hpp"

#include "service/FidoController.hpp"
#include "core/Json.hpp"
#include "service/FidoService.hpp"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

using namespace tavrin;

class ScriptedController final : public FidoController {
public:
    explicit ScriptedController(std::shared_ptr<const platform::Platform> platform)
        : FidoController(std::move(platform)) {}
    void registrationFido(const FidoRegRequestModel&, Completion completion) override { completion(result); }
    void verifyFido(const FidoVerifyRequestModel&, Completion completion) override { completion(result); }
    Result result = Error("Fuzz", 0, "unset");
};

boost::json::object indexObject(std::size_t size, unsigned char byte) {
    boost::json::object o;
    for (std::size_t i = 0; i < size; ++i) o[std::to_string(i)] = byte;
    return o;
}

const boost::json::value& registrationBody() {
    static const boost::json::value body = [] {
        boost::json::object publicKey;
        publicKey["challenge"] = indexObject(32, 0x42);
        publicKey["rp"] = {{"id", "example.com"}, {"name", "Example"}};
        publicKey["user"] = {{"id", indexObject(6, 0x75)}, {"name", "alice"}, {"displayName", "Alice"}};
        publicKey["pubKeyCredParams"] = boost::json::array{{{"type", "public-key"}, {"alg", "-7"}}};
        return boost::json::value{{"params", {{"publicKey", publicKey}}}};
    }();
    return body;
}

const boost::json::value& assertionBody() {
    static const boost::json::value body = [] {
        boost::json::object publicKey;
        publicKey["challenge"] = indexObject(32, 0x24);
        publicKey["rpId"] = "example.com";
        publicKey["allowCredentials"] = boost::json::array{};
        return boost::json::value{{"params", {{"publicKey", publicKey}}}};
    }();
    return body;
}

template <class Answer>
void check(const std::vector<Answer>& answers, const FidoRegResponseModel& outcome, const char* flow) {
    if (answers.size() != 1) fuzz::fail(std::string(flow) + ": not exactly one answer");
    const auto& answer = answers.front();
    std::optional<std::string> text;
    try {
        text = answer.jsonString();
    } catch (const std::exception& e) {
        fuzz::fail(std::string(flow) + ": the answer cannot be encoded: " + e.what());
    }
    if (!text) fuzz::fail(std::string(flow) + ": the answer is no text");
    auto parsed = parseJson(*text);
    if (!parsed || !parsed->is_object()) fuzz::fail(std::string(flow) + ": the answer is no JSON object: " + *text);
    if (answer.data && (answer.success != outcome.success || answer.message != outcome.message))
        fuzz::fail(std::string(flow) + ": a credential answered with another outcome");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& device = fuzz::device();
    static auto service = std::make_shared<FidoService>(device.platform);
    static auto controller = std::make_shared<ScriptedController>(device.platform);
    service->fido = controller;

    FuzzedDataProvider input(data, size);
    FidoRegResponseModel outcome;
    if (input.ConsumeBool()) outcome.success = input.ConsumeBool();
    if (input.ConsumeBool()) outcome.message = input.ConsumeRandomLengthString(32);
    if (input.ConsumeBool()) outcome.errorCode = input.ConsumeRandomLengthString(16);
    outcome.data = input.ConsumeRemainingBytesAsString();
    controller->result = outcome;

    std::vector<FidoRegisterResultModel> registrations;
    std::vector<FidoVerifyResultModel> assertions;
    // The relying party is the host's own: every input reaches the credential reader.
    const RelyingPartyScope scope{.declaredIds = {"example.com"}};
    service->registerFido(registrationBody(), scope, [&](const FidoRegisterResultModel& a) { registrations.push_back(a); });
    service->signFido(assertionBody(), scope, [&](const FidoVerifyResultModel& a) { assertions.push_back(a); });
    if (!registrations.empty() || !assertions.empty()) fuzz::fail("a ceremony answered before the call returned");
    device.mainLoop->runUntilIdle();
    check(registrations, outcome, "registration");
    check(assertions, outcome, "assertion");
    return 0;
}
