#include "api/ApiService.hpp"

#include "api/HttpUrl.hpp"
#include "core/Json.hpp"
#include "core/PlatformRequirements.hpp"
#include "core/Redact.hpp"
#include "core/TextEncoding.hpp"
#include "core/Url.hpp"

#include <tavrin/Dispatch.hpp>
#include <tavrin/Log.hpp>
#include <tavrin/platform/HttpClient.hpp>
#include <tavrin/platform/Screens.hpp>

#include <boost/json.hpp>

#include <string>
#include <utility>

namespace tavrin {
namespace {

using platform::HttpRequest;
using platform::HttpResponse;

Error noHttpClient() {
    return Error(platform::urlerror::kDomain, platform::urlerror::kUnknown, "No HTTP client is available.");
}

Error payloadFailure(const std::string& text, std::int64_t code = -1) { return Error("", code, text); }

// "." and ".." stay path steps however they are escaped (URL readers decode
// "%2E" before they resolve), so an id cannot be one.
bool isDotSegment(std::string_view id) { return id == "." || id == ".."; }

PayloadResult payloadFromAnswer(std::optional<Bytes> body, std::optional<HttpResponse> response,
                                std::optional<Error> error) {
    if (error) return *error;
    if (!response) return payloadFailure("Invalid response");
    log("status -> " + std::to_string(response->statusCode));
    if (!body) return payloadFailure("No data received");
    if (response->statusCode != 200)
        return payloadFailure("HTTP error " + std::to_string(response->statusCode), response->statusCode);

    auto parsed = readJsonObject(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    if (auto* error = std::get_if<Error>(&parsed)) return *error;
    const auto& value = std::get<boost::json::value>(parsed);
    if (!value.is_object()) return payloadFailure("Failed to parse JSON");

    const std::string pretty = prettyJsonText(value);
    if (!decodeText(Bytes(pretty.begin(), pretty.end()), StringEncoding::utf8))
        return payloadFailure("Failed to encode JSON as string");
    logDebug("response -> " + pretty);
    boost::json::object result;
    result["payload"] = pretty;
    return result;
}

}  // namespace

// The Sekura fetch answers on the main queue; a missing HTTP client is an
// answer of its own.
ApiService::ApiService(std::shared_ptr<const platform::Platform> platform)
    : platform_(requirePlatform(std::move(platform), "ApiService", {PlatformService::mainQueue})) {}

void ApiService::sendConnectionStatus(ConnectionStatus status, std::optional<std::string> socketUrl,
                                      std::optional<std::string> requestId, std::int64_t /*tryCount*/,
                                      std::function<void(bool)> completion) {
    if (!completion) completion = [](bool) {};
    if (!socketUrl || !requestId) return completion(false);
    HttpRequest request;
    // The request id is one query value: a "&" or "#" in it must not add
    // query items or cut the address.
    request.url = *socketUrl + "/status?key=" + encodeQueryComponent(*requestId);
    if (!isHttpUrl(request.url) || !platform_->http) return completion(false);
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    boost::json::object body;
    body["status"] = std::to_string(rawValue(status));
    request.body = toBytes(boost::json::serialize(body));

    // The last report of a session (403 after a close) is on its way when the
    // session's window goes: an app ending with that window waits for it.
    auto task = platform_->screens ? platform_->screens->beginBackgroundTask() : nullptr;
    platform_->http->dataTask(std::move(request), [completion = std::move(completion), task = std::move(task)](
                                                       std::optional<Bytes>, std::optional<HttpResponse> response,
                                                       std::optional<Error> error) {
        if (error) {
            // The full text (domain and code too): the console is where a failed
            // report is diagnosed, the caller only hears false.
            log("Error: " + error->text());
            return completion(false);
        }
        if (!response) return completion(false);
        log("Status code: " + std::to_string(response->statusCode));
        completion(response->statusCode == 200);
    });
}

void ApiService::loadSekuraSessionUrl(
    std::string urlString, std::function<void(std::optional<LoadSekuraUrl>, std::optional<Error>)> completion) {
    if (!completion) completion = [](std::optional<LoadSekuraUrl>, std::optional<Error>) {};
    auto platform = platform_;
    auto start = platform->dispatch ? platform->dispatch->global() : platform->mainQueue;
    start->async([platform, urlString = std::move(urlString), completion = std::move(completion)]() mutable {
        // Every outcome reaches the caller later on the main queue.
        auto answer = [platform, completion](std::optional<LoadSekuraUrl> result, std::optional<Error> error) {
            platform->mainQueue->async([completion, result = std::move(result), error = std::move(error)] {
                completion(result, error);
            });
        };
        if (!isHttpUrl(urlString)) return answer(std::nullopt, Error("Invalid URL", -1));
        if (!platform->http) return answer(std::nullopt, noHttpClient());
        HttpRequest request;
        request.url = std::move(urlString);
        platform->http->dataTask(std::move(request), [answer](std::optional<Bytes> body,
                                                              std::optional<HttpResponse> response,
                                                              std::optional<Error> error) {
            if (error) return answer(std::nullopt, std::move(error));
            if (!response) return answer(std::nullopt, Error("Invalid response", -1));
            if (!body) return answer(std::nullopt, Error("No data", -1));
            LoadSekuraUrl result;
            result.statusCode = response->statusCode;
            result.data = decodeText(*body, StringEncoding::utf8);
            answer(std::move(result), std::nullopt);
        });
    });
}

void ApiService::getPayloadFromId(std::string id, std::string baseUrl, std::string actionToken, std::string realmId,
                                  std::function<void(PayloadResult)> completion) {
    if (!completion) completion = [](PayloadResult) {};
    HttpRequest request;
    // The ids come from the link: each stays one path segment, so none can
    // lead the bearer token to another resource of the backend.
    request.url = baseUrl + "/" + encodePathSegment(id) + "/" + encodePathSegment(realmId);
    logDebug("url : " + request.url + " , action token : " + maskedSecret(actionToken));
    if (isDotSegment(id) || isDotSegment(realmId) || !isHttpUrl(request.url))
        return completion(payloadFailure("Invalid URL"));
    if (!platform_->http) return completion(noHttpClient());
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + actionToken}};
    platform_->http->dataTask(std::move(request), [completion = std::move(completion)](
                                                       std::optional<Bytes> body, std::optional<HttpResponse> response,
                                                       std::optional<Error> error) {
        completion(payloadFromAnswer(std::move(body), std::move(response), std::move(error)));
    });
}

}  // namespace tavrin
