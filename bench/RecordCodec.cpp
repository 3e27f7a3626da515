// Encode and decode cost of the record codec: every bridge answer goes through
// jsonString(), so its cost is paid once per page request.
#include "core/Record.hpp"
#include "model/DeviceModel.hpp"
#include "model/PayloadDataModel.hpp"

#include <benchmark/benchmark.h>

namespace tavrin {
namespace {

// An answer shaped like the bridge results: flags, a message, an error list
// and the nested device record.
struct AnswerModel : Record<AnswerModel> {
    bool success = false;
    std::string message;
    std::optional<std::vector<std::string>> errorCodes;
    DeviceModel device;

    struct With {
        std::optional<bool> success;
        std::optional<std::string> message;
        std::optional<std::optional<std::vector<std::string>>> errorCodes;
        std::optional<DeviceModel> device;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("success", &AnswerModel::success, &With::success),
                               field("message", &AnswerModel::message, &With::message),
                               field("errorCodes", &AnswerModel::errorCodes, &With::errorCodes),
                               field("device", &AnswerModel::device, &With::device));
    }
    bool operator==(const AnswerModel&) const = default;
};

DeviceModel device() {
    DeviceModel d;
    d.model = "iPhone";
    d.isPhysicalDevice = true;
    d.osVersion = "iOS 17.4";
    d.id = "6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    d.platform = "ios";
    return d;
}

AnswerModel answer() {
    AnswerModel a;
    a.success = false;
    a.message = "Biometric authentication failed / try again";
    a.errorCodes = std::vector<std::string>{"bioAuthFailed", "jsMissingFields"};
    a.device = device();
    return a;
}

void DeviceModelEncode(benchmark::State& state) {
    const auto d = device();
    for (auto _ : state) benchmark::DoNotOptimize(d.jsonString());
}
BENCHMARK(DeviceModelEncode);

void DeviceModelDecode(benchmark::State& state) {
    const auto bytes = device().jsonData();
    for (auto _ : state) benchmark::DoNotOptimize(DeviceModel::fromData(bytes));
}
BENCHMARK(DeviceModelDecode);

void AnswerEncode(benchmark::State& state) {
    const auto a = answer();
    for (auto _ : state) benchmark::DoNotOptimize(a.jsonString());
}
BENCHMARK(AnswerEncode);

void AnswerDecode(benchmark::State& state) {
    const auto bytes = answer().jsonData();
    for (auto _ : state) benchmark::DoNotOptimize(AnswerModel::fromData(bytes));
}
BENCHMARK(AnswerDecode);

void PayloadDecode(benchmark::State& state) {
    const std::string text =
        R"({"version":2,"id":"kx_auth","isEncrypted":0,"data":{"action":"https://verifier.example/flow?x=1",)"
        R"("socket":{"url":"wss://rt.verifier.example","requestId":"9b7c1f0e-request"},"type":"push"}})";
    for (auto _ : state) benchmark::DoNotOptimize(PayloadDataModel::fromString(text));
}
BENCHMARK(PayloadDecode);

// A long free text: the writer's per-character escaping dominates.
void LongTextEncode(benchmark::State& state) {
    auto a = answer();
    a.message.clear();
    for (int i = 0; i < state.range(0); ++i) a.message += "https://a.example/p?q=\"v\"\n";
    for (auto _ : state) benchmark::DoNotOptimize(a.jsonString());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.message.size()));
}
BENCHMARK(LongTextEncode)->Arg(16)->Arg(1024);

}  // namespace
}  // namespace tavrin
