#pragma once

#include "interface/JsHandler.hpp"
#include "model/IproovRequestModel.hpp"

#include <tavrin/Promise.hpp>
#include <tavrin/platform/FaceVerificationSdk.hpp>
#include <tavrin/platform/Platform.hpp>

#include <boost/json/value.hpp>

#include <functional>
#include <memory>

namespace tavrin {

/// The face-verification bridge service ("registerIproov", "verifyIproov"):
/// runs one vendor session per request, shows the vendor's screen over what
/// the app shows, answers with an IproovRequestModel and cancels the vendor
/// session 10 s after each outcome. Keeps nothing between requests.
///
/// Made only by create(): the vendor holds the service weakly as its
/// presentation delegate, so it must be owned by a shared_ptr to show the
/// vendor's screen.
class IproovService : public platform::FaceVerificationSdk::PresentationDelegate,
                      public std::enable_shared_from_this<IproovService> {
public:
    /// Throws std::invalid_argument when `platform` is missing or has no main queue.
    static std::shared_ptr<IproovService> create(
        std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~IproovService() = default;
    IproovService(const IproovService&) = delete;
    IproovService& operator=(const IproovService&) = delete;

    /// Shows `iProovViewController` in a clear container over the full screen
    /// on the topmost presented screen of the foreground-active key window.
    /// Without such a window nothing shows and `completion` does not run.
    /// Main thread (the vendor calls it there).
    void present(std::shared_ptr<platform::Screen> iProovViewController, std::function<void()> completion) override;
    /// Asks the vendor screen's container to dismiss; nothing (and no
    /// completion) when the screen has no container. Main thread.
    void dismiss(std::shared_ptr<platform::Screen> iProovViewController, std::function<void()> completion) override;

    /// Answers one request. Call on the main thread; returns at once, and
    /// `completion` runs exactly once, later, on the main queue.
    virtual void iproov(const boost::json::value& data, std::function<void(const IproovRequestModel&)> completion);

    /// Reads the posted value at once and returns the promise of the answer;
    /// the vendor launch runs as a later main-queue task. A value that cannot
    /// start a session (not an object, "streamingUrl" or "token" missing or not
    /// text, a streaming URL that is no absolute URL or not https/wss, no vendor SDK on this
    /// platform) fulfils the promise with the failure form and launches
    /// nothing. Never rejected.
    virtual Promise<IproovRequestModel> _iproovInit(const boost::json::value& data);

protected:
    /// For create() and for subclasses, which are made the same way.
    explicit IproovService(std::shared_ptr<const platform::Platform> platform);

private:
    /// The screen the vendor's container goes on, or nothing.
    std::shared_ptr<platform::Screen> presenter() const;

    std::shared_ptr<const platform::Platform> platform_;
    std::shared_ptr<JsHandler> jsHandler_;
};

}  // namespace tavrin
