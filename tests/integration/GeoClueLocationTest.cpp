// The GeoClue location manager against a stand-in GeoClue service on a
// private bus: the real libgeoclue proxies speaking real D-Bus.

#include "platform/linux/GeoClueLocation.hpp"
#include "support/PrivateBus.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/RunLoop.hpp>

#include <gtest/gtest.h>

namespace tavrin::linux_ {
namespace {

using platform::LocationAuthorizationStatus;
using test::GeoClueBus;

// Each callback is appended in arrival order, so a test can wait on a vector's size and then
// compare the whole sequence; comparing `statuses` with a one-element vector fails if the manager
// reports a status twice.
struct Recorder final : platform::LocationManagerDelegate {
    void didChangeAuthorization(platform::LocationManager&, LocationAuthorizationStatus status) override {
        statuses.push_back(status);
    }
    void didUpdateLocations(platform::LocationManager&, const std::vector<platform::Location>& fixes) override {
        locations.insert(locations.end(), fixes.begin(), fixes.end());
    }
    void didFailWithError(platform::LocationManager&, const Error& error) override { errors.push_back(error); }

    std::vector<LocationAuthorizationStatus> statuses;
    std::vector<platform::Location> locations;
    std::vector<Error> errors;
};

class GeoClueLocationTest : public ::testing::Test {
protected:
    // Each call builds a fresh services object on the test's own run loop and bus address,
    // replacing the previous one, and hands the manager whatever `recorder` holds at that moment,
    // so a test that swaps `recorder` first gets a manager reporting into the new one.
    std::shared_ptr<platform::LocationManager> makeManager(const std::string& address) {
        services = std::make_shared<GeoClueLocationServices>(GeoClueOptions{main, "com.tavrin.verifier", address});
        auto manager = services->makeLocationManager();
        manager->setDelegate(recorder);
        return manager;
    }

    test::TempDir dir;
    // The services are given this loop, and callbacks arrive only while a test runs it through
    // `runUntil` or `runUntilIdle`; no callback comes from inside the calling method.
    std::shared_ptr<RunLoop> main = std::make_shared<RunLoop>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<GeoClueLocationServices> services;
};

TEST_F(GeoClueLocationTest, AnswersOnlyWhereTheServiceIsOnTheBus) {
    GeoClueBus bus(dir.path());
    EXPECT_FALSE(geoClueAnswers(bus.address()));
    bus.startService("allow", 48.8584, 2.2945, 3000);
    EXPECT_TRUE(geoClueAnswers(bus.address()));
    EXPECT_FALSE(geoClueAnswers("unix:path=" + (dir.path() / "no-bus-here").string()));
}

TEST_F(GeoClueLocationTest, AllowedAppGetsWhenInUseThenPositionsInDegreesAtCityLevel) {
    GeoClueBus bus(dir.path());
    bus.startService("allow", 48.8584, 2.2945, 3000);
    auto manager = makeManager(bus.address());
    EXPECT_EQ(manager->authorizationStatus(), LocationAuthorizationStatus::notDetermined);

    manager->requestWhenInUseAuthorization();
    EXPECT_TRUE(recorder->statuses.empty()) << "the answer comes later than the call";
    ASSERT_TRUE(main->runUntil([&] { return !recorder->statuses.empty(); }));
    EXPECT_EQ(recorder->statuses, std::vector{LocationAuthorizationStatus::authorizedWhenInUse});
    EXPECT_EQ(manager->authorizationStatus(), LocationAuthorizationStatus::authorizedWhenInUse);
    // Asking started a client only for the answer, and stopped it.
    EXPECT_TRUE(bus.service().waitForLine("DeleteClient /org/freedesktop/GeoClue2/Client/1"));

    // Starting updates needs no second authorization question, since the status is already
    // authorizedWhenInUse.
    manager->startUpdatingLocation();
    ASSERT_TRUE(main->runUntil([&] { return !recorder->locations.empty(); }));
    const auto& fix = recorder->locations.front();
    EXPECT_DOUBLE_EQ(fix.coordinate.latitude, 48.8584);
    EXPECT_DOUBLE_EQ(fix.coordinate.longitude, 2.2945);
    EXPECT_DOUBLE_EQ(fix.horizontalAccuracy, 3000);
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - fix.timestamp), std::chrono::minutes(1));
    EXPECT_TRUE(recorder->errors.empty());

    manager->stopUpdatingLocation();
    EXPECT_TRUE(bus.service().waitForLine("DeleteClient /org/freedesktop/GeoClue2/Client/2"));
    const auto lines = bus.service().lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Set DesktopId com.tavrin.verifier"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Set RequestedAccuracyLevel 4"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Stop"), lines.end());
    // The status is the app's: a new manager starts from it.
    EXPECT_EQ(services->makeLocationManager()->authorizationStatus(), LocationAuthorizationStatus::authorizedWhenInUse);
}

// A "deny" answer sets the status to denied, and a later start fails with the geoclue denied code
// and delivers no fix.
TEST_F(GeoClueLocationTest, RefusalByTheServiceIsDeniedAndUpdatesThenFail) {
    GeoClueBus bus(dir.path());
    bus.startService("deny", 0, 0, 0);
    auto manager = makeManager(bus.address());

    manager->requestWhenInUseAuthorization();
    ASSERT_TRUE(main->runUntil([&] { return !recorder->statuses.empty(); }));
    EXPECT_EQ(recorder->statuses, std::vector{LocationAuthorizationStatus::denied});
    EXPECT_EQ(manager->authorizationStatus(), LocationAuthorizationStatus::denied);

    manager->startUpdatingLocation();
    ASSERT_TRUE(main->runUntil([&] { return !recorder->errors.empty(); }));
    EXPECT_EQ(recorder->errors.front().domain(), geoclue::kErrorDomain);
    EXPECT_EQ(recorder->errors.front().code(), geoclue::kDenied);
    EXPECT_TRUE(recorder->locations.empty());
}

// A start on its own can meet the refusal, which is then reported as a status change and not as an
// error.
TEST_F(GeoClueLocationTest, RefusalWhenUpdatesStartChangesTheStatusOnly) {
    GeoClueBus bus(dir.path());
    bus.startService("deny", 0, 0, 0);
    auto manager = makeManager(bus.address());

    manager->startUpdatingLocation();
    ASSERT_TRUE(main->runUntil([&] { return !recorder->statuses.empty(); }));
    // The idle run lets any error queued after the status arrive before the check that none came.
    main->runUntilIdle();
    EXPECT_EQ(recorder->statuses, std::vector{LocationAuthorizationStatus::denied});
    EXPECT_TRUE(recorder->errors.empty()) << "the refusal is answered once, by the status";
}

// The unreachable cases still end as authorizedWhenInUse, and the failure only shows when updates
// start, as kLocationUnknown with the fixed prefix. The bus with no service names the missing name
// org.freedesktop.GeoClue2 in the description.
TEST_F(GeoClueLocationTest, UnreachableServiceFailsWhenUpdatesStartWithAClearDescription) {
    struct Case {
        const char* name;
        bool daemon;
        const char* expected;
    };
    for (const Case& c : {Case{"no service on the bus", true, "org.freedesktop.GeoClue2"},
                          Case{"no bus at all", false, "The location service (GeoClue) is not available: "}}) {
        SCOPED_TRACE(c.name);
        // A fresh recorder per case makes the size checks below start from zero.
        recorder = std::make_shared<Recorder>();
        std::optional<GeoClueBus> bus;
        // Only the first case has a bus; the optional is destroyed at the end of each iteration,
        // taking that bus with it.
        if (c.daemon) bus.emplace(dir.path());
        auto manager =
            makeManager(c.daemon ? bus->address() : "unix:path=" + (dir.path() / "no-such-bus").string());

        manager->requestWhenInUseAuthorization();
        ASSERT_TRUE(main->runUntil([&] { return !recorder->statuses.empty(); }));
        EXPECT_EQ(recorder->statuses, std::vector{LocationAuthorizationStatus::authorizedWhenInUse});

        manager->startUpdatingLocation();
        ASSERT_TRUE(main->runUntil([&] { return !recorder->errors.empty(); }));
        const auto& error = recorder->errors.front();
        EXPECT_EQ(error.domain(), geoclue::kErrorDomain);
        EXPECT_EQ(error.code(), geoclue::kLocationUnknown);
        const auto description = error.localizedDescription().value_or("");
        EXPECT_EQ(description.rfind("The location service (GeoClue) is not available: ", 0), 0u) << description;
        EXPECT_NE(description.find(c.expected), std::string::npos) << description;
        EXPECT_TRUE(recorder->locations.empty());

        // After a failure, a new start tries again (and fails the same way).
        manager->startUpdatingLocation();
        // The second error shows that a failed start leaves the manager ready to start again, not
        // stuck in a started state.
        ASSERT_TRUE(main->runUntil([&] { return recorder->errors.size() == 2; }));
    }
}

TEST_F(GeoClueLocationTest, ServiceThatGoesAwayWhileUpdatingFailsTheUpdates) {
    GeoClueBus bus(dir.path());
    bus.startService("allow", 1.5, -2.5, 100);
    auto manager = makeManager(bus.address());
    manager->startUpdatingLocation();
    ASSERT_TRUE(main->runUntil([&] { return !recorder->locations.empty(); }));
    EXPECT_EQ(recorder->statuses, std::vector{LocationAuthorizationStatus::authorizedWhenInUse})
        << "a start that the service allows answers the question too";

    bus.service().kill();
    ASSERT_TRUE(main->runUntil([&] { return !recorder->errors.empty(); }));
    EXPECT_EQ(recorder->errors.front().localizedDescription(), "The location service (GeoClue) stopped.");
}

// A stop straight after a start cannot cancel the worker's client setup, so the client is still
// created and deleted, and any fix it heard must be dropped before the delegate.
TEST_F(GeoClueLocationTest, StoppedOrReleasedManagerHearsNothingMore) {
    GeoClueBus bus(dir.path());
    bus.startService("allow", 10, 20, 100);
    auto manager = makeManager(bus.address());
    manager->startUpdatingLocation();
    manager->stopUpdatingLocation();
    // The worker still starts and then stops the client; the fix it may hear is dropped.
    EXPECT_TRUE(bus.service().waitForLine("DeleteClient"));
    // The idle run delivers whatever the worker queued on the main loop, so the emptiness check
    // covers late callbacks too.
    main->runUntilIdle();
    EXPECT_TRUE(recorder->locations.empty());

    manager->startUpdatingLocation();
    // Releasing the manager while it updates also deletes its client, here client 2, and no fix
    // reaches the recorder afterwards.
    manager.reset();
    EXPECT_TRUE(bus.service().waitForLine("DeleteClient /org/freedesktop/GeoClue2/Client/2"));
    main->runUntilIdle();
    EXPECT_TRUE(recorder->locations.empty());
}

}  // namespace
}  // namespace tavrin::linux_
