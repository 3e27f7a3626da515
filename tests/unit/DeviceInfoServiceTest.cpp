/*
 * Checks how DeviceInfoService builds the device record and keeps its ID under the "device_id" key
 * of the user defaults. The first record makes an upper-case UUID and stores it. Later records,
 * JsHandler's record and getOrCreateDeviceId all return that stored value unchanged, and
 * concurrent first calls settle on one value. The other fields come from the simulated device
 * facts, and the record encodes to JSON with a fixed key order.
 */
#include "helper/DeviceInfoService.hpp"

#include "interface/JsHandler.hpp"
#include "platform/linux/FileUserDefaults.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace tavrin {
namespace {

// Eight, four, four, four and twelve upper-case hex digits joined by hyphens, 36 characters in
// all; a lower-case UUID does not match.
const std::regex kUpperCaseUuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

class DeviceInfoServiceTest : public test::SimDeviceTest {
protected:
    // Swaps the device's store for one backed by a file, as on a real install.
    std::shared_ptr<linux_::FileUserDefaults> useFileStore() {
        // Two calls give two stores on the same path, so the second reads what the first wrote, as
        // a restarted process would.
        auto store = std::make_shared<linux_::FileUserDefaults>(dir.path() / "defaults" / "user-defaults.json");
        device.platform->userDefaults = store;
        installPlatform();
        return store;
    }
};

TEST_F(DeviceInfoServiceTest, FirstRecordCreatesAnUpperCaseIdThatEveryLaterRecordCarries) {
    // A fresh fixture has no stored ID, so the call below takes the create path.
    EXPECT_FALSE(device.userDefaults->object("device_id"));
    const auto first = DeviceInfoService().getDeviceInfo();
    EXPECT_EQ(first.id.size(), 36u);
    EXPECT_TRUE(std::regex_match(first.id, kUpperCaseUuid)) << first.id;
    EXPECT_EQ(device.userDefaults->string("device_id"), first.id);

    // Later records, from new services and from JsHandler, reuse it.
    EXPECT_EQ(DeviceInfoService().getDeviceInfo().id, first.id);
    EXPECT_EQ(DeviceInfoService().getOrCreateDeviceId(), first.id);
    EXPECT_EQ(JsHandler().getDeviceInfo().id, first.id);
}

TEST_F(DeviceInfoServiceTest, TheIdSurvivesARestartOfTheFileStore) {
    useFileStore();
    const auto id = DeviceInfoService().getOrCreateDeviceId();
    // A new process: a new store on the same file.
    useFileStore();
    EXPECT_EQ(DeviceInfoService().getDeviceInfo().id, id);
}

TEST_F(DeviceInfoServiceTest, AStoredIdIsReturnedAsItIsEvenEmpty) {
    // The lower-case UUID fails kUpperCaseUuid yet still comes back unchanged: any stored value,
    // even the empty string, counts as present and is neither checked nor replaced.
    for (const std::string stored : {"", "not-a-uuid", "6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"}) {
        device.userDefaults->set(boost::json::string(stored), "device_id");
        EXPECT_EQ(DeviceInfoService().getDeviceInfo().id, stored);
        EXPECT_EQ(device.userDefaults->string("device_id"), stored);  // never replaced
    }
}

TEST_F(DeviceInfoServiceTest, ConcurrentFirstRecordsAgreeOnOneStoredId) {
    for (int round = 0; round < 20; ++round) {
        // Each of the 20 rounds clears the ID first, so all eight threads race on the create path.
        device.userDefaults->removeObject("device_id");
        constexpr int kThreads = 8;
        std::vector<std::string> ids(kThreads);
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Each thread counts itself in and spins until all eight have arrived, so the
                // getDeviceInfo calls start as close together as the scheduler allows.
                ++ready;
                while (ready < kThreads) std::this_thread::yield();
                ids[t] = DeviceInfoService(device.platform).getDeviceInfo().id;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
        EXPECT_EQ(device.userDefaults->string("device_id"), ids[0]);
    }
}

TEST_F(DeviceInfoServiceTest, RecordFieldsComeFromTheDeviceFacts) {
    struct Case {
        sim::SimDeviceFacts::Facts facts;
        std::string osVersion;
    };
    // osVersion is systemName, one space, then systemVersion: "OS " + " " + " 1" gives "OS   1"
    // with three spaces, and two empty parts give a single space.
    const Case cases[] = {
        {{.model = "iPhone", .systemName = "iOS", .systemVersion = "17.4"}, "iOS 17.4"},
        {{.model = "ThinkPad X1", .systemName = "Debian GNU/Linux", .systemVersion = "12"}, "Debian GNU/Linux 12"},
        // Exactly one blank, nothing trimmed or added around the parts.
        {{.model = "m", .systemName = "", .systemVersion = ""}, " "},
        {{.model = "m", .systemName = "OS ", .systemVersion = " 1"}, "OS   1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.osVersion);
        device.deviceFacts->set(c.facts);
        const auto record = DeviceInfoService().getDeviceInfo();
        EXPECT_EQ(record.model, c.facts.model);
        EXPECT_EQ(record.osVersion, c.osVersion);
        EXPECT_EQ(record.platform, "ios");
#if defined(TAVRIN_SIMULATOR_BUILD)
        EXPECT_FALSE(record.isPhysicalDevice);
#else
        EXPECT_TRUE(record.isPhysicalDevice);
#endif
    }
}

TEST_F(DeviceInfoServiceTest, TheIdComesThroughTheOverridableSlot) {
    struct FixedId : DeviceInfoService {
        using DeviceInfoService::DeviceInfoService;
        // getDeviceInfo takes its id from this virtual, so the override wins and the store is
        // never written.
        std::string getOrCreateDeviceId() override { return "FIXED"; }
    };
    EXPECT_EQ(FixedId().getDeviceInfo().id, "FIXED");
    EXPECT_FALSE(device.userDefaults->object("device_id"));
}

TEST_F(DeviceInfoServiceTest, TheRecordEncodesAllFiveKeysInOrder) {
    device.userDefaults->set(boost::json::string("ID/1"), "device_id");
    // Keys come out as model, isPhysicalDevice, osVersion, id, platform, and the slash in the
    // stored ID is written as "\/"; model and osVersion are the fixture's default facts.
    EXPECT_EQ(*DeviceInfoService().getDeviceInfo().jsonString(),
              std::string(R"({"model":"iPhone","isPhysicalDevice":)") +
                  (DeviceInfoService::isPhysicalDevice() ? "true" : "false") +
                  R"(,"osVersion":"iOS 17.4","id":"ID\/1","platform":"ios"})");
}

}  // namespace
}  // namespace tavrin
