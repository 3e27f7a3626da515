#pragma once

#include "api/ApiService.hpp"
#include "api/LoadSekuraURLModel.hpp"
#include "interface/JsHandler.hpp"
#include "model/CopyToClipboardModel.hpp"
#include "model/CustomSchemeRegisteredModel.hpp"
#include "model/EventSupportModel.hpp"
#include "model/SystemServiceModel.hpp"

#include <tavrin/Promise.hpp>
#include <tavrin/platform/Platform.hpp>

#include <boost/json/value.hpp>

#include <functional>
#include <memory>

namespace tavrin {

/// Answers the bridge actions that ask for a system fact or a small system
/// action: clipboard write, network type, Sekura session URL, installed-scheme
/// check and the supported actions. Called on the main thread; keeps nothing
/// between calls, so answers still in flight do not need the handler alive.
///
/// Page input that is not an object with a text under each needed key gets
/// the operation's failure answer, with no side effect.
class SystemServiceHandler {
public:
    /// Throws std::invalid_argument when `platform` is missing or has no main queue, device facts or user defaults.
    explicit SystemServiceHandler(std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~SystemServiceHandler() = default;

    /// Writes "text" to the general pasteboard. Completes before returning;
    /// a write the pasteboard refuses is a failure answer naming why.
    virtual void copyToClipboard(const boost::json::value& data, std::function<void(CopyToClipboardModel)> completion);

    /// The network type from a new path monitor's first report. Fulfilled (never
    /// rejected) on the request's own serial "NetworkMonitor" queue.
    virtual Promise<SystemServiceModel> getCurrentNetwork();

    /// Fetches the page's "url". Completes later, on the main queue.
    virtual void loadSekuraSessionUrl(const boost::json::value& data,
                                      std::function<void(LoadSekuraURLModel)> completion);

    /// Whether an installed app handles "scheme"://"host". Completes before returning.
    virtual void isCustomSchemeRegisteredOnApp(const boost::json::value& data,
                                               std::function<void(CustomSchemeRegisteredModel)> completion);

    /// Every bridge action name, in declaration order. Completes before returning.
    virtual void eventSupport(std::function<void(EventSupportModel)> completion);

private:
    std::shared_ptr<const platform::Platform> platform_;
    // Shared with answers still in flight, which build their device record
    // after the handler may have gone.
    std::shared_ptr<JsHandler> jsHandler_;
    std::shared_ptr<ApiService> apiService_;
};

}  // namespace tavrin
