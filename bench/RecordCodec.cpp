// Encode and decode cost of the record codec: every bridge answer goes through
// jsonString(), so its cost is paid once per page request. Each benchmark has
// a peer named <name>ByHand: the same record written or read with Boost.JSON
// by hand (an object built key by key and serialized; a parse and a typed
// read of each member), which is what the codec's field tables stand in for.
#include "core/Record.hpp"
#include "model/DeviceModel.hpp"
#include "model/PayloadDataModel.hpp"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

namespace tavrin {
namespace {

// An answer shaped like the bridge results: flags, a message, an error list
// and the nested device record.
struct AnswerModel : Record<AnswerModel> {
    bool success = false;
    std::string message;
    // The by-hand writer leaves this key out when the optional is empty, and the by-hand reader
    // takes a missing or null member as empty, so both sides agree on an answer without codes.
    std::optional<std::vector<std::string>> errorCodes;
    DeviceModel device;

    // One optional per member, paired with it in fields(); for errorCodes the outer optional can
    // be unset while the inner one is set but empty, two states the nested type keeps apart.
    struct With {
        std::optional<bool> success;
        std::optional<std::string> message;
        std::optional<std::optional<std::vector<std::string>>> errorCodes;
        std::optional<DeviceModel> device;
    };
    // The keys here are the same strings answerText and answerFrom use, so the codec and its
    // by-hand peer read and write the same four members.
    static constexpr auto fields() {
        return std::make_tuple(field("success", &AnswerModel::success, &With::success),
                               field("message", &AnswerModel::message, &With::message),
                               field("errorCodes", &AnswerModel::errorCodes, &With::errorCodes),
                               field("device", &AnswerModel::device, &With::device));
    }
    bool operator==(const AnswerModel&) const = default;
};

// Fixed values, built fresh by every benchmark, so each codec benchmark and its by-hand peer work
// on identical input.
DeviceModel device() {
    DeviceModel d;
    d.model = "iPhone";
    d.isPhysicalDevice = true;
    d.osVersion = "iOS 17.4";
    d.id = "6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    d.platform = "ios";
    return d;
}

// Two error codes make errorCodes present, so the list path runs in the writers and readers on
// both sides; device() supplies the nested record.
AnswerModel answer() {
    AnswerModel a;
    a.success = false;
    a.message = "Biometric authentication failed / try again";
    a.errorCodes = std::vector<std::string>{"bioAuthFailed", "jsMissingFields"};
    a.device = device();
    return a;
}

namespace json = boost::json;

// The by-hand peers. Reads throw on a missing member or a wrong kind, as the
// codec does.
json::object deviceObject(const DeviceModel& d) {
    // The initializer list of key and value pairs gives the same members in the same order as the
    // DeviceModel field keys.
    return {{"model", d.model},
            {"isPhysicalDevice", d.isPhysicalDevice},
            {"osVersion", d.osVersion},
            {"id", d.id},
            {"platform", d.platform}};
}

// at() throws on a missing key, as_bool() on a non-bool, and value_to<std::string> on a
// non-string, so a bad document fails here as the codec's decode does.
DeviceModel deviceFrom(const json::object& o) {
    DeviceModel d;
    d.model = json::value_to<std::string>(o.at("model"));
    d.isPhysicalDevice = o.at("isPhysicalDevice").as_bool();
    d.osVersion = json::value_to<std::string>(o.at("osVersion"));
    d.id = json::value_to<std::string>(o.at("id"));
    d.platform = json::value_to<std::string>(o.at("platform"));
    return d;
}

std::string answerText(const AnswerModel& a) {
    json::object o{{"success", a.success}, {"message", a.message}};
    // Written only when there is a list, so an empty optional adds no key at all.
    if (a.errorCodes) o["errorCodes"] = json::value_from(*a.errorCodes);
    o["device"] = deviceObject(a.device);
    return json::serialize(o);
}

AnswerModel answerFrom(std::string_view text) {
    // The parsed value owns the tree; `o` and every reference taken from it below point into
    // `value` and are valid only while it lives.
    const auto value = json::parse(text);
    const auto& o = value.as_object();
    AnswerModel a;
    a.success = o.at("success").as_bool();
    a.message = json::value_to<std::string>(o.at("message"));
    // if_contains gives a null pointer for a missing key, and the is_null check skips a JSON null,
    // so both leave errorCodes empty.
    if (const auto* codes = o.if_contains("errorCodes"); codes && !codes->is_null())
        a.errorCodes = json::value_to<std::vector<std::string>>(*codes);
    a.device = deviceFrom(o.at("device").as_object());
    return a;
}

// A view over the bytes with no copy; it stays valid only while `bytes` lives, which each decode
// benchmark keeps for its whole loop.
std::string_view textOf(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void DeviceModelEncode(benchmark::State& state) {
    const auto d = device();
    // DoNotOptimize keeps each result observed, so the encode inside the loop cannot be dropped.
    for (auto _ : state) benchmark::DoNotOptimize(d.jsonString());
}
BENCHMARK(DeviceModelEncode);

void DeviceModelEncodeByHand(benchmark::State& state) {
    const auto d = device();
    for (auto _ : state) benchmark::DoNotOptimize(json::serialize(deviceObject(d)));
}
BENCHMARK(DeviceModelEncodeByHand);

void DeviceModelDecode(benchmark::State& state) {
    // Encoded once by the codec, outside the loop, so only decoding is timed, and the by-hand peer
    // reads the same bytes.
    const auto bytes = device().jsonData();
    for (auto _ : state) benchmark::DoNotOptimize(DeviceModel::fromData(bytes));
}
BENCHMARK(DeviceModelDecode);

void DeviceModelDecodeByHand(benchmark::State& state) {
    const auto bytes = device().jsonData();
    // The by-hand side pays for json::parse inside the loop, as fromData pays for its own parse.
    for (auto _ : state) benchmark::DoNotOptimize(deviceFrom(json::parse(textOf(bytes)).as_object()));
}
BENCHMARK(DeviceModelDecodeByHand);

void AnswerEncode(benchmark::State& state) {
    const auto a = answer();
    for (auto _ : state) benchmark::DoNotOptimize(a.jsonString());
}
BENCHMARK(AnswerEncode);

void AnswerEncodeByHand(benchmark::State& state) {
    const auto a = answer();
    for (auto _ : state) benchmark::DoNotOptimize(answerText(a));
}
BENCHMARK(AnswerEncodeByHand);

void AnswerDecode(benchmark::State& state) {
    const auto bytes = answer().jsonData();
    for (auto _ : state) benchmark::DoNotOptimize(AnswerModel::fromData(bytes));
}
BENCHMARK(AnswerDecode);

void AnswerDecodeByHand(benchmark::State& state) {
    const auto bytes = answer().jsonData();
    for (auto _ : state) benchmark::DoNotOptimize(answerFrom(textOf(bytes)));
}
BENCHMARK(AnswerDecodeByHand);

void PayloadDecode(benchmark::State& state) {
    // Both payload benchmarks use this same text; its socket key is "requestId", which the by-hand
    // read stores in requestID.
    const std::string text =
        R"({"version":2,"id":"kx_auth","isEncrypted":0,"data":{"action":"https://verifier.example/flow?x=1",)"
        R"("socket":{"url":"wss://rt.verifier.example","requestId":"9b7c1f0e-request"},"type":"push"}})";
    for (auto _ : state) benchmark::DoNotOptimize(PayloadDataModel::fromString(text));
}
BENCHMARK(PayloadDecode);

void PayloadDecodeByHand(benchmark::State& state) {
    const std::string text =
        R"({"version":2,"id":"kx_auth","isEncrypted":0,"data":{"action":"https://verifier.example/flow?x=1",)"
        R"("socket":{"url":"wss://rt.verifier.example","requestId":"9b7c1f0e-request"},"type":"push"}})";
    for (auto _ : state) {
        const auto value = json::parse(text);
        const auto& o = value.as_object();
        const auto& data = o.at("data").as_object();
        const auto& socket = data.at("socket").as_object();
        PayloadDataModel p;
        // to_number<std::int64_t> throws when the value is not a number that fits, so "version":2
        // gives 2 and a string would throw.
        p.version = o.at("version").to_number<std::int64_t>();
        p.id = json::value_to<std::string>(o.at("id"));
        p.isEncrypted = o.at("isEncrypted").to_number<std::int64_t>();
        p.data.action = json::value_to<std::string>(data.at("action"));
        p.data.socket.requestID = json::value_to<std::string>(socket.at("requestId"));
        p.data.socket.url = json::value_to<std::string>(socket.at("url"));
        p.data.type = json::value_to<std::string>(data.at("type"));
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(PayloadDecodeByHand);

// A long free text: the writer's per-character escaping dominates.
void LongTextEncode(benchmark::State& state) {
    auto a = answer();
    a.message.clear();
    // Each piece is 26 characters, three of which (two quotes and the newline) need escaping;
    // Arg(1024) gives a 26,624-character message, Arg(16) gives 416.
    for (int i = 0; i < state.range(0); ++i) a.message += "https://a.example/p?q=\"v\"\n";
    for (auto _ : state) benchmark::DoNotOptimize(a.jsonString());
    // Bytes counted are the raw message length, not the escaped output, so the reported rate is in
    // input characters.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.message.size()));
}
BENCHMARK(LongTextEncode)->Arg(16)->Arg(1024);

void LongTextEncodeByHand(benchmark::State& state) {
    auto a = answer();
    a.message.clear();
    for (int i = 0; i < state.range(0); ++i) a.message += "https://a.example/p?q=\"v\"\n";
    for (auto _ : state) benchmark::DoNotOptimize(answerText(a));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.message.size()));
}
// The same two sizes as LongTextEncode, so each size compares with its codec run.
BENCHMARK(LongTextEncodeByHand)->Arg(16)->Arg(1024);

}  // namespace
}  // namespace tavrin
