#include "api/ApiService.hpp"

#include "api/HttpUrl.hpp"
#include "core/Json.hpp"
#include "core/PlatformRequirements.hpp"
#include "core/TextEncoding.hpp"

#include <tavrin/Dispatch.hpp>
#include <tavrin/Log.hpp>
#include <tavrin/platform/HttpClient.hpp>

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

/// The JSON reader's own failure, in the code hosts know from phones.
Error readerError(const std::string& detail) {
    return Error("NSCocoaErrorDomain", 3840, "The data couldn't be read because it isn't in the correct format. (" +
                                                 detail + ")");
}

void writeIndent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

/// Indented JSON, one member per line, as the host reads it back as JSON.
void writePretty(std::string& out, const boost::json::value& value, int depth) {
    if (value.is_object()) {
        const auto& object = value.get_object();
        if (object.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& member : object) {
            if (!first) out += ",\n";
            first = false;
            writeIndent(out, depth + 1);
            out += jsonText(boost::json::string(member.key()));
            out += " : ";
            writePretty(out, member.value(), depth + 1);
        }
        out += "\n";
        writeIndent(out, depth);
        out += "}";
    } else if (value.is_array()) {
        const auto& array = value.get_array();
        if (array.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& item : array) {
            if (!first) out += ",\n";
            first = false;
            writeIndent(out, depth + 1);
            writePretty(out, item, depth + 1);
        }
        out += "\n";
        writeIndent(out, depth);
        out += "]";
    } else {
        // Scalars as the SDK writes them everywhere else ("2.5", "\/").
        out += jsonText(value);
    }
}

/// The masked form of a bearer token for the console: enough to tell two
/// tokens apart, never enough to use one.
std::string maskedToken(const std::string& token) {
    if (token.size() <= 8) return "<" + std::to_string(token.size()) + " chars hidden>";
    return token.substr(0, 4) + "...<" + std::to_string(token.size() - 4) + " chars hidden>";
}

PayloadResult payloadFromAnswer(std::optional<Bytes> body, std::optional<HttpResponse> response,
                                std::optional<Error> error) {
    if (error) return *error;
    if (!response) return payloadFailure("Invalid response");
    log("status -> " + std::to_string(response->statusCode));
    if (!body) return payloadFailure("No data received");
    if (response->statusCode != 200)
        return payloadFailure("HTTP error " + std::to_string(response->statusCode), response->statusCode);

    boost::system::error_code ec;
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    boost::json::value parsed = boost::json::parse(text, ec);
    if (ec) return readerError(ec.message());
    if (!parsed.is_object() && !parsed.is_array()) return readerError("top level is neither an object nor an array");
    if (!parsed.is_object()) return payloadFailure("Failed to parse JSON");

    std::string pretty;
    writePretty(pretty, parsed, 0);
    if (!decodeText(Bytes(pretty.begin(), pretty.end()), StringEncoding::utf8))
        return payloadFailure("Failed to encode JSON as string");
    log("response -> " + pretty);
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
    request.url = *socketUrl + "/status?key=" + *requestId;
    if (!isHttpUrl(request.url) || !platform_->http) return completion(false);
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    boost::json::object body;
    body["status"] = std::to_string(rawValue(status));
    request.body = toBytes(boost::json::serialize(body));

    platform_->http->dataTask(std::move(request), [completion = std::move(completion)](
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
    request.url = baseUrl + "/" + id + "/" + realmId;
    log("url : " + request.url + " , action token : " + maskedToken(actionToken));
    if (!isHttpUrl(request.url)) return completion(payloadFailure("Invalid URL"));
    if (!platform_->http) return completion(noHttpClient());
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + actionToken}};
    platform_->http->dataTask(std::move(request), [completion = std::move(completion)](
                                                       std::optional<Bytes> body, std::optional<HttpResponse> response,
                                                       std::optional<Error> error) {
        completion(payloadFromAnswer(std::move(body), std::move(response), std::move(error)));
    });
}

}  // namespace tavrin
