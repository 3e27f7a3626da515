/*
 * Turns the page's posted WebAuthn options into FidoController requests, and the controller's
 * results into the page's answer records. registerFido and signFido first read the posted value's
 * params.publicKey object and answer at once, on the caller's thread, with a missing-fields
 * failure when something required is absent or of the wrong kind. Byte fields arrive as objects
 * keyed "0", "1", … and are rebuilt by _convertAlgToUInt. A request whose relying party
 * relyingPartyRefusal refuses is answered as a failed ceremony without reaching the controller.
 * Otherwise the controller's result goes through answerCeremony, which strips `")` pairs from the
 * credential text, parses it into the answer's data and posts the one answer to the main queue.
 */
#include "service/FidoService.hpp"

#include "core/Base64.hpp"
#include "core/Json.hpp"
#include "enums/Status.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Queue.hpp>

#include <boost/json/parse.hpp>

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace tavrin {
namespace {

// Shared by both flows' synchronous answers, which are sent before any ceremony starts.
constexpr const char* kMissingFieldsMessage = "Verification Failed. Missing required fields";
// Message for a ceremony that reported success but whose credential text failed to parse or lacked
// a field the answer record needs.
constexpr const char* kUnreadableCredentialMessage = "The credential could not be read.";

/// Hands `task` to the main queue; never runs it before the caller returns.
void postToMain(const std::shared_ptr<const platform::Platform>& platform, platform::Task task) {
    // Both the platform pointer and its queue may be absent, so each is checked before use.
    if (platform && platform->mainQueue) {
        platform->mainQueue->async(std::move(task));
        return;
    }
    // A bundle without a main queue is a host mistake; answering on the
    // spot still gives the page its one answer.
    task();
}

// Null both when `key` is missing and when its value is not an object, so callers treat "absent"
// and "wrong kind" alike.
const boost::json::object* objectAt(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    return value && value->is_object() ? &value->get_object() : nullptr;
}

/// Takes the "params" / "publicKey" object of the posted value, if the page sent one.
std::optional<boost::json::object> publicKeyOptions(JsHandler& handler, const boost::json::value& data) {
    // processArgs yields an object; a missing result or a missing or non-object "params" or
    // "publicKey" level gives nothing, which callers report as missing fields.
    const auto args = handler.processArgs({data});
    if (!args) return std::nullopt;
    const auto* params = objectAt(*args, "params");
    if (!params) return std::nullopt;
    const auto* publicKey = objectAt(*params, "publicKey");
    if (!publicKey) return std::nullopt;
    // The object is copied out, so the result does not point into `data`.
    return *publicKey;
}

/// The credential text without any `")` pair (one pass from the start, no
/// rescanning of what the removal joins).
std::string cleanCredentialText(const std::string& text) {
    // Example: `a")b` gives `ab`; `"")` gives `"`, because the first quote is kept before the
    // second quote and its ")" are skipped together.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound check keeps a quote at the very end from reading past the text.
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == ')') {
            // Skips the ")" as well; the loop's increment then moves past it.
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

/// The credential text parsed as JSON (object or list at the top), or
/// nothing, with the parse error logged; a top level that is no object gives
/// nothing too.
std::optional<boost::json::object> parseCredentialText(const std::string& text) {
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec);
    // A scalar top level is turned into a syntax error so it is logged like any malformed text.
    if (!ec && !value.is_object() && !value.is_array()) ec = boost::json::error::syntax;
    if (ec) {
        log("Error parsing JSON: " + ec.message());
        return std::nullopt;
    }
    // An array parses without error and is not logged, but still gives nothing because both
    // readers need an object.
    if (!value.is_object()) return std::nullopt;
    return value.get_object();
}

// All or nothing: any missing field, a non-bool credProps.rk, or a transports entry that is not a
// string gives nothing, with no partial record.
std::optional<DataRegisterResult> readRegistration(const boost::json::object& credential) {
    const auto id = textValue(credential, "id");
    const auto type = textValue(credential, "type");
    const auto rawId = textValue(credential, "rawId");
    const auto attachment = textValue(credential, "authenticatorAttachment");
    const auto* response = objectAt(credential, "response");
    const auto* extensions = objectAt(credential, "clientExtensionResults");
    if (!id || !type || !rawId || !attachment || !response || !extensions) return std::nullopt;
    const auto* credProps = objectAt(*extensions, "credProps");
    if (!credProps) return std::nullopt;
    const auto* rk = credProps->if_contains("rk");
    if (!rk || !rk->is_bool()) return std::nullopt;
    const auto clientData = textValue(*response, "clientDataJSON");
    const auto attestation = textValue(*response, "attestationObject");
    const auto* transportsValue = response->if_contains("transports");
    if (!clientData || !attestation || !transportsValue || !transportsValue->is_array()) return std::nullopt;
    std::vector<std::string> transports;
    for (const auto& t : transportsValue->get_array()) {
        // One bad entry rejects the whole credential rather than being skipped.
        if (!t.is_string()) return std::nullopt;
        transports.emplace_back(t.get_string());
    }
    return DataRegisterResult{
        .response = RegisterResponse{.clientDataJSON = clientData,
                                     .attestationObject = attestation,
                                     .transports = std::move(transports)},
        .authenticatorAttachment = attachment,
        .clientExtensionResults = ClientExtensionResults{.credProps = CredProps{.rk = rk->get_bool()}},
        .id = id,
        .rawID = rawId,
        .type = type,
    };
}

// userHandle is required as text here, so an assertion whose userHandle field is missing or not
// text reads as unreadable.
std::optional<DataVerifyResult> readAssertion(const boost::json::object& credential) {
    const auto id = textValue(credential, "id");
    const auto type = textValue(credential, "type");
    const auto rawId = textValue(credential, "rawId");
    const auto* response = objectAt(credential, "response");
    if (!id || !type || !rawId || !response) return std::nullopt;
    auto clientData = textValue(*response, "clientDataJSON");
    auto authenticatorData = textValue(*response, "authenticatorData");
    auto signature = textValue(*response, "signature");
    auto userHandle = textValue(*response, "userHandle");
    if (!clientData || !authenticatorData || !signature || !userHandle) return std::nullopt;
    return DataVerifyResult{.id = id,
                            .type = type,
                            .rawID = rawId,
                            .response = Response{.clientDataJSON = std::move(clientData),
                                                 .authenticatorData = std::move(authenticatorData),
                                                 .signature = std::move(signature),
                                                 .userHandle = std::move(userHandle)}};
}

/// One answer of either flow: the two answer records share their fields.
template <class Answer>
Answer makeAnswer(JsHandler& handler, std::optional<bool> success, std::optional<std::string> message,
                  decltype(Answer::data) data, std::string_view errorCode) {
    // errorCodes always holds exactly one entry, even when `errorCode` is empty, as it is for a
    // success without an error code.
    return Answer{.success = success,
                  .message = std::move(message),
                  .data = std::move(data),
                  .device = handler.getDeviceInfo(),
                  .errorCodes = std::vector<std::string>{std::string(errorCode)}};
}

/// Turns a ceremony's result into the page's one answer, posted to the main
/// queue. `read` gives the answer's data from a success's credential text, or
/// nothing when it cannot be read. Every outcome without readable credential
/// is answered with `failure`, so the page always hears back exactly once.
template <class Answer, class Read>
void answerCeremony(const FidoController::Result& result, Status failure, std::string_view logPrefix,
                    JsHandler& handler, const std::shared_ptr<const platform::Platform>& platform,
                    const std::function<void(const Answer&)>& completion, Read read) {
    // Both lambdas capture by reference and are used only within this call; the posted task copies
    // `completion` and the answer, so it may run after this function returns.
    const auto post = [&](Answer answer) {
        postToMain(platform, [completion, answer = std::move(answer)] {
            if (completion) completion(answer);
        });
    };
    const auto failed = [&](std::optional<bool> success, std::optional<std::string> message) {
        post(makeAnswer<Answer>(handler, success, std::move(message), std::nullopt, failure.errorName()));
    };

    // Error results are logged and answered with success false, their localized description when
    // present, else their text.
    if (const auto* error = std::get_if<Error>(&result)) {
        log(std::string(logPrefix) + error->text());
        return failed(false, error->localizedDescription().value_or(error->text()));
    }
    const auto& outcome = std::get<FidoRegResponseModel>(result);
    // An outcome without credential text keeps its own success flag and message, but its error
    // code is replaced by `failure`'s name.
    if (!outcome.data) return failed(outcome.success, outcome.message);
    auto data = read(outcome);
    // Reached for a success whose text could not be parsed or read; the outcome's own message is
    // dropped for the fixed one.
    if (!data) return failed(false, std::string(kUnreadableCredentialMessage));
    // Only this path carries the outcome's own error code; a missing one becomes an empty text.
    post(makeAnswer<Answer>(handler, outcome.success, outcome.message, std::move(*data),
                            outcome.errorCode.value_or("")));
}

/// The outcome of a ceremony that was refused before any authenticator ran:
/// a failure with `message` and no credential, answered as any failed
/// ceremony is.
FidoController::Result refusedCeremony(const std::string& message) {
    // `data` is left empty so answerCeremony takes its failure path; the "fidoFailed" code set
    // here is replaced there by the flow's failure status.
    log("Passkey ceremony refused: " + message);
    return FidoRegResponseModel{.success = false, .message = message, .data = std::nullopt, .errorCode = "fidoFailed"};
}

}  // namespace

// `platform` is moved only in the last initializer, so the first two see it intact, provided
// platform_ is declared after jsHandler and fido, since members are initialized in declaration
// order.
FidoService::FidoService(std::shared_ptr<const platform::Platform> platform)
    : jsHandler(std::make_shared<JsHandler>(platform)),
      fido(FidoController::create(platform)),
      platform_(std::move(platform)) {}

// Answers synchronously and always reports isSupported false, whatever the platform offers.
void FidoService::isJsFidoSupport(const std::function<void(const FidoSupportModel&)>& completion) {
    const FidoSupportModel answer{
        .success = true, .message = std::string(), .isSupported = false, .device = jsHandler->getDeviceInfo()};
    if (completion) completion(answer);
}

// Rebuilds bytes from an object keyed "0" to "n-1", where n is the member count. Example: {"0": 5,
// "2": 7} has two members, so keys "0" and "1" are read, giving [5, 0]; key "2" is never looked
// at.
Bytes FidoService::_convertAlgToUInt(const boost::json::object& input) const {
    const std::size_t count = input.size();
    Bytes bytes;
    bytes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Missing keys, out-of-range numbers and non-integral doubles all give 0x00, so the length
        // always equals the member count.
        std::uint8_t byte = 0;
        if (const auto* value = input.if_contains(std::to_string(i))) {
            if (value->is_int64()) {
                const auto v = value->get_int64();
                if (v >= 0 && v <= 255) byte = static_cast<std::uint8_t>(v);
            } else if (value->is_uint64()) {
                const auto v = value->get_uint64();
                if (v <= 255) byte = static_cast<std::uint8_t>(v);
            } else if (value->is_double()) {
                const double v = value->get_double();
                // Example: 2.0 gives 0x02, while 2.5 and 256.0 both give 0x00.
                if (v >= 0 && v <= 255 && std::trunc(v) == v) byte = static_cast<std::uint8_t>(v);
            }
            // A truth value is no byte the page means; it reads as 0x00 like any other kind.
        }
        bytes.push_back(byte);
    }
    return bytes;
}

// Entries that are not objects, whose "alg" textValue gives nothing or empty, or that do not parse
// as a whole signed 64-bit integer are skipped, so the result may be shorter than `from`.
std::vector<std::int64_t> FidoService::_getAlgValues(const boost::json::array& from) const {
    std::vector<std::int64_t> values;
    for (const auto& entry : from) {
        if (!entry.is_object()) continue;
        const auto alg = textValue(entry.get_object(), "alg");
        if (!alg || alg->empty()) continue;
        std::string_view text(*alg);
        // from_chars takes a leading "-" but not "+"; a "+" must still be followed by a digit.
        if (text.front() == '+') {
            text.remove_prefix(1);
            // Example: "+7" becomes "7" and is kept; "+", "+-7" and "++7" are skipped.
            if (text.empty() || text.front() == '-' || text.front() == '+') continue;
        }
        if (text.empty()) continue;
        // Rejects "-" alone and "-x" before from_chars sees them.
        if (text.front() == '-' && (text.size() == 1 || text[1] < '0' || text[1] > '9')) continue;
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Requiring the parse to reach the end rejects trailing text, as in "7a"; values that
        // overflow int64 give an error and are skipped too.
        if (ec != std::errc() || end != text.data() + text.size()) continue;
        values.push_back(value);
    }
    return values;
}

void FidoService::registerFido(const boost::json::value& data, const RelyingPartyScope& scope,
                               std::function<void(const FidoRegisterResultModel&)> completion) {
    // The local shared_ptr copy is captured by the answer, so the handler stays alive until the
    // ceremony answers even if the service does not.
    auto handler = jsHandler;
    // Captures by reference and runs synchronously, only before any ceremony starts.
    auto missingFields = [&] {
        if (completion)
            completion(makeAnswer<FidoRegisterResultModel>(*handler, false, kMissingFieldsMessage, std::nullopt,
                                                           Status(Status::jsMissingFields).errorName()));
    };

    const auto publicKey = publicKeyOptions(*handler, data);
    if (!publicKey) return missingFields();
    // validateRequiredFields returns what is missing; any entry there fails the request.
    if (!handler->validateRequiredFields(*publicKey, {"challenge", "rp", "user", "pubKeyCredParams"}).empty())
        return missingFields();

    const auto* challenge = objectAt(*publicKey, "challenge");
    const auto* rp = objectAt(*publicKey, "rp");
    const auto* user = objectAt(*publicKey, "user");
    if (!challenge || !rp || !user) return missingFields();
    const auto* userId = objectAt(*user, "id");
    auto rpId = textValue(*rp, "id");
    auto rpName = textValue(*rp, "name");
    auto userName = textValue(*user, "name");
    auto displayName = textValue(*user, "displayName");
    const auto* params = publicKey->if_contains("pubKeyCredParams");
    if (!userId || !rpId || !rpName || !userName || !displayName || !params || !params->is_array())
        return missingFields();
    // Every pubKeyCredParams entry must be an object, or the whole request fails; algorithm
    // numbers that do not parse are skipped later instead.
    for (const auto& entry : params->get_array())
        if (!entry.is_object()) return missingFields();

    FidoRegRequestModel request;
    request.challenge = _convertAlgToUInt(*challenge);
    request.rpEntityID = std::move(*rpId);
    request.rpEntityName = std::move(*rpName);
    request.userID = _convertAlgToUInt(*userId);
    request.userName = std::move(*userName);
    request.userDisplayName = std::move(*displayName);
    // The whole publicKey object is stored here, not just the parameter list.
    request.pubKeyCredParams = *publicKey;
    // Each parsed number is stored as present, so the controller skips none of these.
    for (auto alg : _getAlgValues(params->get_array())) request.pubKeyIds.emplace_back(alg);

    auto platform = platform_;
    // completion is moved into this lambda; from here on the only way to answer is through
    // `answer`.
    auto answer = [handler, platform, completion = std::move(completion)](const FidoController::Result& result) {
        answerCeremony<FidoRegisterResultModel>(
            result, Status::fidoRegFailed, "Registration failed: ", *handler, platform, completion,
            [](const FidoRegResponseModel& outcome) -> std::optional<DataRegisterResult> {
                const auto credential = parseCredentialText(cleanCredentialText(*outcome.data));
                return credential ? readRegistration(*credential) : std::nullopt;
            });
    };
    // A refusal is answered through the same path as a failed ceremony, so the page still gets its
    // answer posted to the main queue.
    if (auto refusal = relyingPartyRefusal(request.rpEntityID, scope)) return answer(refusedCeremony(*refusal));
    fido->registrationFido(request, std::move(answer));
}

void FidoService::signFido(const boost::json::value& data, const RelyingPartyScope& scope,
                           std::function<void(const FidoVerifyResultModel&)> completion) {
    auto handler = jsHandler;
    auto missingFields = [&] {
        if (completion)
            completion(makeAnswer<FidoVerifyResultModel>(*handler, false, kMissingFieldsMessage, std::nullopt,
                                                         Status(Status::jsMissingFields).errorName()));
    };

    const auto publicKey = publicKeyOptions(*handler, data);
    if (!publicKey) return missingFields();
    // Unlike registration, "allowCredentials" is not in the required list here, but the next check
    // still needs it present and an array; an empty array passes.
    if (!handler->validateRequiredFields(*publicKey, {"challenge", "rpId"}).empty()) return missingFields();
    const auto* challenge = objectAt(*publicKey, "challenge");
    auto rpId = textValue(*publicKey, "rpId");
    const auto* allowed = publicKey->if_contains("allowCredentials");
    if (!challenge || !rpId || !allowed || !allowed->is_array()) return missingFields();

    std::vector<AllowCredential> allowCredentials;
    for (const auto& entry : allowed->get_array()) {
        // Bad allow-list entries are skipped rather than failing the request, so the list may end
        // up empty.
        if (!entry.is_object()) continue;
        const auto* id = objectAt(entry.get_object(), "id");
        if (!id) continue;
        auto type = textValue(entry.get_object(), "type");
        if (!type) continue;
        // The same bytes back both fields: base64::encode gives `id`, and the raw bytes are kept
        // as `rawId`.
        auto rawId = _convertAlgToUInt(*id);
        allowCredentials.push_back(
            AllowCredential{.id = base64::encode(rawId), .type = std::move(*type), .rawId = std::move(rawId)});
    }

    FidoVerifyRequestModel request;
    request.rpID = std::move(*rpId);
    request.challenge = _convertAlgToUInt(*challenge);
    request.allowCredentials = std::move(allowCredentials);

    auto platform = platform_;
    auto answer = [handler, platform, completion = std::move(completion)](const FidoController::Result& result) {
        answerCeremony<FidoVerifyResultModel>(
            result, Status::fidoVerifyFailed, "Verification failed: ", *handler, platform, completion,
            [](const FidoRegResponseModel& outcome) -> std::optional<DataVerifyResult> {
                // The cleaned text is logged at debug level before parsing, so an unreadable
                // credential can still be inspected.
                const std::string cleaned = cleanCredentialText(*outcome.data);
                logDebug("Cleaned json string : " + cleaned);
                const auto credential = parseCredentialText(cleaned);
                auto assertion = credential ? readAssertion(*credential) : std::nullopt;
                // Details are logged only for an assertion that reads completely.
                if (assertion) {
                    logDebug("User Handle: " + assertion->response->userHandle.value_or(""));
                    logDebug(outcome.description());
                }
                return assertion;
            });
    };
    // Same order as registration: the relying party is checked after the request is built and
    // before the controller sees it.
    if (auto refusal = relyingPartyRefusal(request.rpID, scope)) return answer(refusedCeremony(*refusal));
    fido->verifyFido(request, std::move(answer));
}

}  // namespace tavrin
