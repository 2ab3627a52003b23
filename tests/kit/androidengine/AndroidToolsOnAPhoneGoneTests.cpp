// A tool call on the virtual Android phone through the real adb server,
// with the phone gone while the call is under way: the host lists the phone
// as the server does, and the phone ends once the call has found it and its
// live engine. The call is refused naming what happened: neither answered as
// done nor put as input that isn't ready yet, which an agent would wait out.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "AndroidEngineThroughAdb.h"
#include "TestSupport.h"
#include "androidengine/AndroidEngine.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "tools/ToolWrapper.h"

using namespace tolvane;
using tolvane::testing::AndroidEngineThroughAdb;
using tolvane::testing::waitUntil;
using Phase = EngineStatus::Phase;
namespace tt = tolvane::TolvaneTools;

namespace {

// A host whose one phone is as adb lists it: reached while the server lists
// it as a device, with no way to it otherwise. `meanwhile` runs once, when
// the call has found the phone's engine.
class AdbListedHost : public tolvane::testing::FakeAgentHost {
  public:
    AdbListedHost(const tolvane::testing::AdbServerProcess& adb, DeviceRecord phone)
        : adb_(adb), phone_(std::move(phone)) {
        records = {phone_};
        selected = phone_.udid.text();
    }
    std::function<void()> meanwhile;

    std::vector<DeviceRecord> devices() override {
        auto listed = phone_;
        for (auto& link : listed.androidPhone->links)
            if (adb_.stateOf(*link.serial) != "device") link.state = AndroidPhone::State::offline;
        std::erase_if(listed.androidPhone->links, [](const AndroidPhone::Link& link) {
            return link.state != AndroidPhone::State::online;
        });
        return {listed};
    }
    std::shared_ptr<DeviceEngine> runningEngine(const std::string& udid) override {
        auto engine = FakeAgentHost::runningEngine(udid);
        if (auto once = std::exchange(meanwhile, nullptr)) once();
        return engine;
    }

  private:
    const tolvane::testing::AdbServerProcess& adb_;
    DeviceRecord phone_;
};

}  // namespace

TEST_F(AndroidEngineThroughAdb, ASwipeOnAPhoneThatWentMeanwhileIsRefused) {
    auto mirror = engine();
    mirror->start();
    ASSERT_EQ(mirror->status().phase, Phase::streaming) << mirror->status().message;
    ASSERT_TRUE(waitUntil([&] { return mirror->video()->latest() != nullptr; }, std::chrono::seconds(30)));
    auto host = std::make_shared<AdbListedHost>(adb, record());
    host->engines[record().udid.text()] = mirror;
    const tt::ToolContext context{host, std::make_shared<tt::Listings>(), {}};
    auto swipe =
        tt::wrap(false, [&](const nlohmann::json& arguments) { return tt::swipe(arguments, context); });
    const nlohmann::json arguments{{"from_x", 200}, {"from_y", 600}, {"to_x", 200}, {"to_y", 200}};

    host->meanwhile = [&] {
        phone.end();
        EXPECT_TRUE(
            waitUntil([&] { return adb.stateOf(phone.serial()) != "device"; }, std::chrono::seconds(30)));
    };
    try {
        const auto answer = swipe(arguments);
        ADD_FAILURE() << "answered: " << (answer.empty() ? "" : answer.front().text);
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.code(), ToolErrorCode::deviceNotReady) << error.message();
        // Named as what happened, by whichever saw it first: the host's
        // list that no longer has the phone, or the engine whose connection
        // to it ended.
        const bool namesIt =
            error.message().starts_with("Test Pixel isn't ready: device is not connected while this call "
                                        "acted on it") ||
            error.message().starts_with("Input isn't ready on Test Pixel: its connection to this computer ended");
        EXPECT_TRUE(namesIt) << error.message();
        EXPECT_EQ(error.message().find("isn't ready on Test Pixel yet"), std::string::npos) << error.message();
    }
    mirror->stop();
}
