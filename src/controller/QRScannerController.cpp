/*
 * Drives a camera screen that scans QR codes for a JSON object payload. viewDidLoad makes the
 * capture session, then wires the camera at once or after an access request answered on the main
 * queue. viewWillAppear adds a preview and starts the session, and viewWillDisappear stops it.
 * metadataOutput examines one delivery, and report, shared with exit, calls onQRCodeScanned and
 * dismisses the screen once.
 */
#include "controller/QRScannerController.hpp"

#include "core/Json.hpp"
#include "core/PlatformRequirements.hpp"
#include "core/TextEncoding.hpp"

#include <tavrin/Dispatch.hpp>
#include <tavrin/Log.hpp>
#include <tavrin/platform/Screens.hpp>
#include <tavrin/platform/UrlOpener.hpp>

namespace tavrin {

// Only the main queue is asked of requirePlatform; the camera, screens and dispatch services are
// each null-checked where they are used.
QRScannerController::QRScannerController(std::shared_ptr<const platform::Platform> platform)
    : platform_(requirePlatform(std::move(platform), "QRScannerController", {PlatformService::mainQueue})) {}

void QRScannerController::awakeFromScene(const platform::SceneConnections& connections) {
    screen_ = connections.screen;
    if (auto view = connections.outlets.find("yourCameraView"); view != connections.outlets.end())
        yourCameraView = view->second;
}

void QRScannerController::viewDidLoad() {
    if (auto screen = screen_.lock()) screen->setModalInPresentation(true);
    auto camera = platform_->camera;
    if (!camera) {
        log("Unable to access the camera.");
        return;
    }
    // The session exists before access is known, so viewWillAppear can start it while the prompt
    // is pending; inputs come only with access.
    captureSession = camera->makeCaptureSession();
    if (camera->authorizationStatus() == platform::CameraAuthorizationStatus::authorized) {
        log("Camera always authorized");
        setupCamera();
        return;
    }
    // Held weakly so the screen can go while the prompt is open; the queued task then does
    // nothing.
    std::weak_ptr<QRScannerController> weak = weak_from_this();
    auto main = platform_->mainQueue;
    camera->requestAccess([weak, main](bool granted) {
        log(granted ? "Camera granted" : "Camera denied");
        // The camera and the dialog are the screen's: both are set up on the
        // main queue, where the appearance starts and stops the session.
        main->async([weak, granted] {
            auto self = weak.lock();
            if (!self) return;
            if (granted) self->setupCamera();
            else self->showPermissionDeniedAlert();
        });
    });
}

void QRScannerController::setupCamera() {
    auto camera = platform_->camera;
    auto device = camera ? camera->defaultVideoDevice() : nullptr;
    if (!device || !captureSession) {
        log("Unable to access the camera.");
        return;
    }
    // A throwing addInput is logged and leaves the session without output.
    try {
        captureSession->addInput(device);
    } catch (const Error& error) {
        log(error.localizedDescription().value_or(error.text()));
        return;
    }
    auto output = camera->makeMetadataOutput();
    if (!output || !captureSession->canAddOutput(output)) {
        log("Unable to add metadata output to session.");
        return;
    }
    captureSession->addOutput(output);
    // Codes arrive on the main queue, the same queue that reads isOpen and reported_.
    output->setMetadataObjectsDelegate(weak_from_this(), platform_->mainQueue);
    output->setMetadataObjectTypes({platform::kMetadataObjectTypeQRCode});
}

void QRScannerController::viewWillAppear(bool) {
    setupPreviewLayer();
    auto session = captureSession;
    if (!session) return;
    // Starts on the global queue when dispatch exists, otherwise inline; the running check skips a
    // second start.
    auto background = platform_->dispatch ? platform_->dispatch->global() : nullptr;
    auto start = [session] {
        if (!session->isRunning()) session->startRunning();
    };
    if (background) background->async(start);
    else start();
}

void QRScannerController::viewWillDisappear(bool) {
    if (captureSession && captureSession->isRunning()) captureSession->stopRunning();
}

void QRScannerController::setupPreviewLayer() {
    if (!captureSession) return;
    auto preview = captureSession->makePreview();
    if (!preview) return;
    preview->setVideoGravity(platform::VideoGravity::resizeAspectFill);
    if (auto screen = screen_.lock()) preview->setFrame(screen->view()->bounds());
    if (auto view = yourCameraView.lock()) view->addSubview(preview);
    previewLayer = std::move(preview);
}

void QRScannerController::metadataOutput(const std::vector<platform::MetadataObject>& objects) {
    // isOpen drops before the loop, so later deliveries are ignored even when this one reports
    // nothing.
    if (!isOpen) return;
    isOpen = false;
    for (const auto& object : objects) {
        if (!object.isMachineReadableCode || !object.stringValue) continue;
        const std::string& text = *object.stringValue;
        logDebug("Detected QR Code: " + text);
        if (!isValidUtf8(text)) {
            log("Failed to convert JSON string to data.");
            continue;
        }
        auto parsed = readJsonObject(text);
        if (auto* error = std::get_if<Error>(&parsed)) {
            log("Error converting JSON string to dictionary: " + error->localizedDescription().value_or(error->text()));
            continue;
        }
        const auto& value = std::get<boost::json::value>(parsed);
        // Valid JSON that is not an object, e.g. "[1,2]", is skipped.
        if (!value.is_object()) continue;
        report({value.get_object(), QrStatus::success});
        // One report per scanner: the first payload found wins.
        return;
    }
}

void QRScannerController::exit() { report({std::nullopt, QrStatus::cancelled}); }

void QRScannerController::report(QrScannerResult result) {
    // Whichever comes first, a scan, the exit control or a window close, is the only one reported.
    if (reported_) return;
    reported_ = true;
    if (onQRCodeScanned) onQRCodeScanned(result);
    if (auto screen = screen_.lock()) screen->dismiss(true);
}

void QRScannerController::showPermissionDeniedAlert() {
    auto screen = screen_.lock();
    auto screens = platform_->screens;
    if (!screen || !screens) return;
    auto alert = screens->makeAlert(
        "Camera Access Denied",
        "This app requires access to the camera to function properly. Please enable camera access in Settings.");
    // Captures the platform bundle itself and uses its screens and URL opener when tapped.
    alert->addAction({"Go to Settings", platform::AlertController::ActionStyle::defaultStyle, [bundle = platform_] {
                          bundle->screens->openPrivacySettings(platform::PrivacySetting::camera, bundle->urlOpener);
                      }});
    alert->addAction({"Cancel", platform::AlertController::ActionStyle::cancel, nullptr});
    screen->present(alert, true);
}

}  // namespace tavrin
