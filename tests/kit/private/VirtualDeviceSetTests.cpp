#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>

#include <nlohmann/json.hpp>

#include "StandInSimulators.h"
#include "TestSupport.h"
#include "private/VirtualDeviceSet.h"
#include "private/VirtualPlatform.h"

namespace tolvane::priv {
namespace {

using testing::StandInSimulators;
using Watching = VirtualDeviceSet::Watching;

// What a handler was given, and on which queue.
class NotificationLog {
  public:
    void add(const XpcValue& value) {
        std::lock_guard guard(mutex_);
        const auto* name = value["notification"].asString();
        const auto* device = value["device"].asString();
        seen_.push_back({name ? *name : "", device ? *device : ""});
        labels_.push_back(DispatchQueue::currentLabel());
        changed_.notify_all();
    }
    // Waits until `name` (for `device` when given) has come.
    bool waitFor(const std::string& name, const std::string& device = "") {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return has(name, device); });
    }
    bool contains(const std::string& name, const std::string& device = "") {
        std::lock_guard guard(mutex_);
        return has(name, device);
    }
    std::vector<std::string> labels() {
        std::lock_guard guard(mutex_);
        return labels_;
    }
    std::size_t count() {
        std::lock_guard guard(mutex_);
        return seen_.size();
    }

  private:
    bool has(const std::string& name, const std::string& device) const {
        for (const auto& [n, d] : seen_) {
            if (n == name && (device.empty() || d == device)) return true;
        }
        return false;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> seen_;
    std::vector<std::string> labels_;
};

// Rewrites a device's record the way the stand-in does: a temporary file
// renamed into place.
void rewriteRecord(const std::filesystem::path& home, const std::string& udid, const std::string& key,
                   const std::string& value) {
    auto path = home / "devices" / udid / "device.json";
    auto record = nlohmann::json::parse(testing::readFile(path));
    record[key] = value;
    testing::writeFile(path.string() + ".tmp-test", record.dump());
    std::filesystem::rename(path.string() + ".tmp-test", path);
}

class VirtualDeviceSetTest : public ::testing::Test {
  protected:
    StandInSimulators sims;
    VirtualPlatform platform{sims.home()};

    std::shared_ptr<DeviceSet> deviceSet() {
        auto context = platform.sharedServiceContext("/nowhere", nullptr);
        return context->defaultDeviceSet(nullptr);
    }
};

TEST_F(VirtualDeviceSetTest, ListsTheStandInsSimulatorsWithTheirFoldersAndStates) {
    auto phone = sims.create("Phone");
    auto other = sims.create("Other", StandInSimulators::iPad);
    sims.run({"simctl", "boot", phone});
    auto devices = deviceSet()->devices();
    ASSERT_EQ(devices.size(), 2u);
    std::map<std::string, std::shared_ptr<Device>> byUdid;
    for (auto& d : devices) byUdid[d->udid().string()] = d;
    ASSERT_TRUE(byUdid.contains(phone) && byUdid.contains(other));
    EXPECT_EQ(byUdid[phone]->dataPath(), (sims.home() / "devices" / phone / "data").string());
    EXPECT_EQ(byUdid[phone]->state(), 3u);
    EXPECT_EQ(byUdid[other]->state(), 1u);
    // The state is read at every ask, as the platform's device reports it live.
    sims.run({"simctl", "shutdown", phone});
    EXPECT_EQ(byUdid[phone]->state(), 1u);
}

TEST_F(VirtualDeviceSetTest, SkipsFoldersThatHoldNoSimulator) {
    auto phone = sims.create("Phone");
    auto devices = sims.home() / "devices";
    struct Case {
        std::string folder;
        std::string record;
    };
    const std::vector<Case> cases{
        {"0A0A0A0A-0000-4000-8000-000000000001", "{\"udid\": \"0A0A0A0A-0000-4000"},  // cut short
        {"0A0A0A0A-0000-4000-8000-000000000002", "{\"udid\": \"0A0A0A0A-0000-4000-8000-000000000009\"}"},
        {"0A0A0A0A-0000-4000-8000-000000000003", "[1, 2]"},
        {"not-a-udid", "{\"udid\": \"not-a-udid\"}"},
    };
    for (const auto& c : cases) testing::writeFile(devices / c.folder / "device.json", c.record);
    std::filesystem::create_directories(devices / "0A0A0A0A-0000-4000-8000-000000000004");  // no record yet
    auto listed = deviceSet()->devices();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->udid().string(), phone);
}

TEST(VirtualDeviceStates, FollowTheStandInsTexts) {
    const std::vector<std::pair<std::string, DeviceState>> cases{
        {"Creating", DeviceState::creating},
        {"Shutdown", DeviceState::shutdown},
        {"Booting", DeviceState::booting},
        {"Booted", DeviceState::booted},
        {"Shutting Down", DeviceState::shuttingDown},
        {"booted", DeviceState::shutdown},
        {"", DeviceState::shutdown},
    };
    for (const auto& [text, state] : cases) EXPECT_EQ(deviceStateFromText(text), state) << text;
}

class DeviceSetNotificationTest : public ::testing::TestWithParam<Watching> {
  protected:
    StandInSimulators sims;
    std::shared_ptr<DispatchQueue> queue = std::make_shared<DispatchQueue>("tolvane.test.simulators");
    NotificationLog log;

    std::uint64_t watch(VirtualDeviceSet& set, NotificationLog& into) {
        return set.registerNotificationHandler(queue, [&into](const XpcValue& value) { into.add(value); });
    }
};

TEST_P(DeviceSetNotificationTest, EveryChangeOfTheSetIsTold) {
    sims.run({"simctl", "list"});  // the stand-in's first command seeds the home
    VirtualDeviceSet set(sims.home(), GetParam());
    auto token = watch(set, log);

    auto phone = sims.create("Phone");
    EXPECT_TRUE(log.waitFor("device_added", phone));
    rewriteRecord(sims.home(), phone, "name", "Renamed");
    EXPECT_TRUE(log.waitFor("device_renamed", phone));
    sims.run({"simctl", "boot", phone});
    EXPECT_TRUE(log.waitFor("device_state", phone));
    auto watchDevice = sims.create("Watch", StandInSimulators::watch, StandInSimulators::watchOSRuntime);
    auto pair = sims.run({"simctl", "pair", watchDevice, phone});
    EXPECT_TRUE(log.waitFor("device_pair_added"));
    sims.run({"simctl", "unpair", pair.substr(0, pair.find('\n'))});
    EXPECT_TRUE(log.waitFor("device_pair_removed"));
    sims.run({"simctl", "shutdown", phone});
    sims.run({"simctl", "delete", phone});
    EXPECT_TRUE(log.waitFor("device_removed", phone));
    testing::writeFile(sims.home() / "runtimes.json.tmp-test", "[]");
    std::filesystem::rename(sims.home() / "runtimes.json.tmp-test", sims.home() / "runtimes.json");
    EXPECT_TRUE(log.waitFor("availableDevices_changed"));

    for (const auto& label : log.labels()) EXPECT_EQ(label, "tolvane.test.simulators");
    set.unregisterNotificationHandler(token);
}

// No file changes when a booted simulator's program ends: the set tells of
// it all the same, and the simulator reads as shut down, as the platform
// reports one that crashed.
TEST_P(DeviceSetNotificationTest, ABootedSimulatorWhoseProgramEndsIsToldShutDown) {
    sims.run({"simctl", "list"});
    auto phone = sims.create("Phone");
    sims.run({"simctl", "boot", phone});
    VirtualDeviceSet set(sims.home(), GetParam());
    auto token = watch(set, log);
    auto listed = set.devices();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0]->state(), 3u);

    const auto record = nlohmann::json::parse(
        testing::readFile(sims.home() / "devices" / phone / "runtime" / "simdevice.json"));
    ASSERT_EQ(::kill(record["pid"].get<pid_t>(), SIGKILL), 0);
    EXPECT_TRUE(log.waitFor("device_state", phone));
    EXPECT_EQ(listed[0]->state(), 1u);
    set.unregisterNotificationHandler(token);
}

TEST_P(DeviceSetNotificationTest, UnregisteringStopsDelivery) {
    sims.run({"simctl", "list"});
    VirtualDeviceSet set(sims.home(), GetParam());
    NotificationLog stopped;
    auto first = watch(set, stopped);
    auto second = watch(set, log);
    set.unregisterNotificationHandler(first);
    auto phone = sims.create("Phone");
    ASSERT_TRUE(log.waitFor("device_added", phone));
    queue->sync([] {});  // whatever was queued for the first has run
    EXPECT_EQ(stopped.count(), 0u);
    set.unregisterNotificationHandler(second);
}

TEST_P(DeviceSetNotificationTest, AHomeMadeAfterWatchingBeganIsWatched) {
    StandInSimulators later;
    auto home = later.home() / "not" / "yet";
    VirtualDeviceSet set(home, GetParam());
    auto token = watch(set, log);
    testing::ScopedEnv moved("TOLVANE_SIM_HOME", home.string());
    auto phone = later.create("Phone");
    EXPECT_TRUE(log.waitFor("device_added", phone));
    set.unregisterNotificationHandler(token);
}

INSTANTIATE_TEST_SUITE_P(Watching, DeviceSetNotificationTest,
                         ::testing::Values(Watching::inotify, Watching::polling), [](const auto& info) {
                             return info.param == Watching::inotify ? "inotify" : "polling";
                         });

}  // namespace
}  // namespace tolvane::priv
