#pragma once

#include "model/QrScannerResult.hpp"

#include <tavrin/platform/Camera.hpp>
#include <tavrin/platform/Platform.hpp>
#include <tavrin/platform/ScreenResources.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace tavrin {

/// The camera screen that reads a session payload from a QR code: the first
/// delivery of codes is looked at, the first code whose text is a JSON object
/// is reported and the screen dismisses itself; the exit control reports
/// "cancelled". One report and one dismissal per scanner. Main thread, made
/// with std::make_shared and instantiated from the scene "QRScannerController".
class QRScannerController : public platform::SceneController,
                            public platform::MetadataOutputObjectsDelegate,
                            public std::enable_shared_from_this<QRScannerController> {
public:
    explicit QRScannerController(std::shared_ptr<const platform::Platform> platform = platform::current());
    ~QRScannerController() override = default;

    /// Made when the screen loads; there from then on (unless the platform has no camera).
    std::shared_ptr<platform::CaptureSession> captureSession;
    /// Set by the facade before presenting.
    std::function<void(const QrScannerResult&)> onQRCodeScanned;
    /// The scene's view that shows the camera picture.
    std::weak_ptr<platform::View> yourCameraView;
    /// Made anew on every appearance.
    std::shared_ptr<platform::CameraPreview> previewLayer;
    /// Set false by the first delivery of codes; never set back.
    bool isOpen = true;

    /// The scanner's screen; nothing before the scene made it or after it went.
    std::shared_ptr<platform::Screen> screen() const { return screen_.lock(); }

    void awakeFromScene(const platform::SceneConnections& connections) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void exitControlPressed() override { exit(); }
    /// Its window went without the SDK asking (the app destroyed it, or is
    /// quitting): a scan that cannot end any more is a cancel, as the exit
    /// control's, so the host hears the scanner close.
    void windowWillClose() override { exit(); }
    void metadataOutput(const std::vector<platform::MetadataObject>& objects) override;

    virtual void setupCamera();
    virtual void showPermissionDeniedAlert();
    /// The exit control's action: reports "cancelled" and dismisses.
    virtual void exit();
    virtual void setupPreviewLayer();

private:
    void report(QrScannerResult result);

    std::shared_ptr<const platform::Platform> platform_;
    std::weak_ptr<platform::Screen> screen_;
    bool reported_ = false;
};

}  // namespace tavrin
