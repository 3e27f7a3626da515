#pragma once

#include <tavrin/Export.h>

// A fixed position in place of a phone's location fix, for hosts on a machine
// whose desktop has no location service (GeoClue absent or not answering):
// the page's "readDeviceDetails" still gets an answer with coordinates.

#include <tavrin/platform/LocationManager.hpp>
#include <tavrin/platform/Queue.hpp>

#include <memory>

namespace tavrin::sim {

/// The app may read the position (when-in-use), and each start of updates
/// delivers one fix at `position` on a later main-queue turn; a stop before
/// that turn delivers nothing.
class TAVRIN_API FixedLocationServices final : public platform::LocationManagerFactory {
public:
    /// Where the stand-in says the device is unless told otherwise (Dubai,
    /// World Trade Centre).
    static constexpr platform::LocationCoordinate kDefaultPosition{25.2175, 55.2822};
    /// The fix's horizontal accuracy in metres.
    static constexpr double kAccuracyMetres = 35.0;

    explicit FixedLocationServices(std::shared_ptr<platform::Queue> mainQueue,
                                   platform::LocationCoordinate position = kDefaultPosition)
        : mainQueue_(std::move(mainQueue)), position_(position) {}

    std::shared_ptr<platform::LocationManager> makeLocationManager() override;

    platform::LocationCoordinate position() const { return position_; }

private:
    std::shared_ptr<platform::Queue> mainQueue_;
    platform::LocationCoordinate position_;
};

}  // namespace tavrin::sim
