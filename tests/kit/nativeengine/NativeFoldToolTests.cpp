// The fold tool on a real foldable whose pose hasn't come yet: the engine
// waits for the device's reading rather than calling it one that doesn't fold.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "devicetools/DeviceHandlers.h"
#include "EngineTools.h"
#include "foundation/UserDefaults.h"
#include "NativeRecords.h"
#include "ScriptedAnswers.h"
#include "toolbase/ToolRows.h"
#include "Deadlines.h"
#include "StandardDefaults.h"

namespace tolvane {
namespace {

TEST(NativeFoldTool, AFoldableIsFoldedOnceItsFirstPoseComesDuringTheCall) {
    const tolvane::testing::StandardDefaults standardDefaults;
    tolvane::testing::ScriptedAnswers s(tolvane::testing::nativePhone());
    s.engine->setFoldReadingWait(30);
    const auto context = tolvane::testing::engineToolContext(s.engine);

    ASSERT_FALSE(s.engine->pose());
    tolvane::testing::EndingThread poseComes([engine = s.engine] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        engine->handleEvent(8, 0, R"({"hinge":92,"valid":true})");
    });
    std::string answer;
    try {
        answer = TolvaneTools::fold({{"angle", 90}}, context).at(0).text;
    } catch (const std::exception& error) {
        answer = std::string("failed: ") + error.what();
    }
    poseComes.join();
    EXPECT_EQ(answer.find("doesn't fold"), std::string::npos) << answer;
    ASSERT_EQ(s.asked("set_pose").size(), 1u) << answer;
    EXPECT_EQ(s.asked("set_pose").at(0).value("hinge", -1.0), 90.0);
}

}  // namespace
}  // namespace tolvane
