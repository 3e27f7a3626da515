#pragma once

// Location for the demo host: GeoClue when the desktop's service is there,
// else a fixed position that stands in for a phone's fix.

#include <tavrin/platform/LocationManager.hpp>
#include <tavrin/platform/Queue.hpp>

#include <memory>

namespace demo {

/// Whether GeoClue 2 runs (or can be started) on the system bus.
bool geoClueAnswers();

/// The app may read the position, and each start of updates delivers one fix
/// at a fixed place on a later main-queue turn.
class FixedLocationServices final : public tavrin::platform::LocationManagerFactory {
public:
    explicit FixedLocationServices(std::shared_ptr<tavrin::platform::Queue> mainQueue)
        : mainQueue_(std::move(mainQueue)) {}

    std::shared_ptr<tavrin::platform::LocationManager> makeLocationManager() override;

    /// Where the stand-in says the device is (Dubai, World Trade Centre).
    static constexpr tavrin::platform::LocationCoordinate kPosition{25.2175, 55.2822};

private:
    std::shared_ptr<tavrin::platform::Queue> mainQueue_;
};

}  // namespace demo
