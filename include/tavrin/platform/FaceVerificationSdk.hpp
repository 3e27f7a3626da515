#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/Screen.hpp>

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace tavrin::platform {

/// The face-verification vendor's SDK (iProov), as the SDK uses it: launch a
/// session with a streaming URL and a token, hear its statuses, cancel it.
/// The vendor shows its own screen through the presentation delegate given in
/// the options.
class TAVRIN_API FaceVerificationSdk {
public:
    /// Shows and removes the vendor's screen on the vendor's behalf. The
    /// vendor calls it on the main queue.
    class PresentationDelegate {
    public:
        /// Show `vendorScreen`; run `completion` (may be empty) once it shows.
        virtual void present(std::shared_ptr<Screen> vendorScreen, std::function<void()> completion) = 0;
        /// Remove `vendorScreen`; run `completion` (may be empty) once it is gone.
        virtual void dismiss(std::shared_ptr<Screen> vendorScreen, std::function<void()> completion) = 0;

    protected:
        ~PresentationDelegate() = default;
    };

    /// Launch options; a default-constructed value holds the vendor's defaults.
    struct Options {
        /// Held weakly, as the vendor does: a delegate that is gone shows nothing.
        std::weak_ptr<PresentationDelegate> presentationDelegate;
    };

    /// The statuses a session reports, in order: any number of connecting,
    /// connected and processing, then one outcome (success, failure, canceled
    /// or error). `Other` stands for statuses a newer vendor release may add.
    struct Connecting {};
    struct Connected {};
    struct Processing {
        double progress = 0;  ///< 0...1
        std::string message;
    };
    struct Success {
        std::string description;  ///< the success result's text form
    };
    struct Failure {
        std::string reason;       ///< the text form of the failure's reason
        std::string description;  ///< the failure result's text form
    };
    struct Canceled {
        std::string canceler;  ///< who cancelled ("user", "integration"), as text
    };
    struct VendorError {
        std::string description;  ///< the vendor's description of the error
    };
    struct Other {
        std::string name;
    };
    using Status = std::variant<Connecting, Connected, Processing, Success, Failure, Canceled, VendorError, Other>;

    /// Called once per status on the vendor's own context (a serial queue of
    /// the vendor, not the main queue).
    using StatusCallback = std::function<void(const Status&)>;

    /// A running (or ended) vendor session.
    class Session {
    public:
        virtual ~Session() = default;
        /// Ends the session; a session still running then reports `Canceled`.
        /// Returns whether there was anything to end.
        virtual bool cancel() = 0;
    };

    virtual ~FaceVerificationSdk() = default;

    /// Starts a session and returns it at once; statuses follow on the
    /// vendor's context. `streamingUrl` is an absolute URL; `token` goes to the
    /// vendor unchanged.
    virtual std::shared_ptr<Session> launch(const std::string& streamingUrl, const std::string& token,
                                            Options options, StatusCallback callback) = 0;
};

}  // namespace tavrin::platform
