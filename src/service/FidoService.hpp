#pragma once

#include "service/FidoController.hpp"
#include "interface/JsHandler.hpp"
#include "model/FidoRegisterResultModel.hpp"
#include "model/FidoSupportModel.hpp"
#include "model/FidoVerifyResultModel.hpp"
#include "service/RelyingParty.hpp"

#include <tavrin/Bytes.hpp>
#include <tavrin/platform/Platform.hpp>

#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavrin {

/// The bridge service behind "isJsFidoSupported", "registerFido" and
/// "signFido". Called on the main queue. Each operation completes exactly
/// once: the support query and a request whose options are missing or
/// mistyped before the call returns, every ceremony answer later, as a task
/// posted to the main queue. A ceremony runs only for a relying party its
/// caller's scope allows (relyingPartyRefusal()); any other gets the
/// ceremony's failure answer saying why, and no authenticator runs.
class FidoService {
public:
    /// Throws std::invalid_argument when `platform` is missing or has no device facts or user defaults.
    explicit FidoService(std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~FidoService() = default;

    /// The service's argument and device helper (shared with pending answers).
    const std::shared_ptr<JsHandler> jsHandler;
    /// The controller that runs the ceremonies; read at each request.
    std::shared_ptr<FidoController> fido;

    /// Answers success true, message "", isSupported false and the device record.
    virtual void isJsFidoSupport(const std::function<void(const FidoSupportModel&)>& completion);

    /// {"params": {"publicKey": {"challenge", "rp", "user", "pubKeyCredParams"}}},
    /// for the relying party "rp" > "id" when `scope` allows it.
    virtual void registerFido(const boost::json::value& data, const RelyingPartyScope& scope,
                              std::function<void(const FidoRegisterResultModel&)> completion);

    /// {"params": {"publicKey": {"challenge", "rpId", "allowCredentials"}}},
    /// for the relying party "rpId" when `scope` allows it.
    virtual void signFido(const boost::json::value& data, const RelyingPartyScope& scope,
                          std::function<void(const FidoVerifyResultModel&)> completion);

    /// Reads the page's byte-array index object: as many bytes as the object
    /// has entries, byte i from key "i"; a missing or non-byte value gives 0x00.
    virtual Bytes _convertAlgToUInt(const boost::json::object& input) const;

    /// The "alg" values written as decimal text, in order; any other entry is skipped.
    virtual std::vector<std::int64_t> _getAlgValues(const boost::json::array& from) const;

private:
    std::shared_ptr<const platform::Platform> platform_;
};

}  // namespace tavrin
