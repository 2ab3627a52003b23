// The main window at its default 1280×900 as a person first sees each view
// in it: every label of the agent pane, the Build tab, a device's issue page
// and an emulator's download page shows its whole text or is cut with "…"
// and its whole text a hover away, and each inspector tab fits its column
// without a horizontal scroll bar; at Qt's own text size and the desktop's
// usual one, where what the agent pane can't hold is scrolled to, never
// hidden past its edge.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QVBoxLayout>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LabelsFit.h"
#include "XvfbDisplay.h"
#include "ShellFixture.h"
#include "android/AndroidEmulatorCreator.h"
#include "appmodel/SharedMembers.h"
#include "devicepanel/DeviceIssueView.h"
#include "devicepanel/DevicePanel.h"
#include "devices/DeviceIssue.h"
#include "mcp/MCPActivity.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/RoutedContent.h"
#include "sidebar/EmulatorDownloadView.h"
#include "appmodel/ToolCallService.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

const std::string defaultPhone = "PHONE-DEFAULT";
// Long, yet short enough that a sentence quotes it whole.
const std::string kitchenPhoneName = "Kitchen counter test phone of the mobile team, top shelf";

MCPActivity callFromAgent(const std::string& tool, const std::string& client, int minutesAgo) {
    MCPActivity row(Uuid::random(), std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo), tool,
                    "", 42, false);
    row.arguments.push_back({"text", "Hello from the agent"});
    row.argumentsJSON = nlohmann::json{{"text", "Hello from the agent"}}.dump();
    row.client = client;
    row.deviceName = kitchenPhoneName;
    return row;
}

// The desktop's text size: Qt's own, and the one desktops most often start at.
struct DefaultWindowTexts : ShellFixture, ::testing::WithParamInterface<double> {
    MainWindow* window = nullptr;
    QFont startingFont;

    void SetUp() override {
        qtApplication();
        startingFont = QApplication::font();
        if (GetParam() > 0) {
            QFont font = startingFont;
            font.setPointSizeF(GetParam());
            QApplication::setFont(font);
        }
        ShellFixture::SetUp();
    }
    void TearDown() override {
        ShellFixture::TearDown();
        QApplication::setFont(startingFont);
    }

    void prepareDefaults() override {
        // A project on the Build tab, chosen for the phone.
        const auto project = dir / "Notes.xcodeproj";
        std::filesystem::create_directories(project);
        defaults->set("buildAddedProjects", project.string());
        defaults->set("buildProjectPath", project.string());
    }

    // The main window at 1280×900 with the phone selected and its layouts
    // settled.
    void openWindow() {
        model->registry()->store(readyPhone(defaultPhone, kitchenPhoneName));
        window = qobject_cast<MainWindow*>(windows().open("main"));
        ASSERT_TRUE(window);
        model->select(defaultPhone);
        window->resize(1280, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        settle();
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            runEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        runEvents();
    }
    void choose(InspectorTab tab) {
        window->content()->inspector()->choose(tab);
        settle();
    }
    // The width the detail column has in the window.
    QSize detailSize() const { return window->content()->detail()->size(); }

    // A view in a window of the detail column's size.
    QWidget* inDetailColumn(QWidget* view) {
        auto host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        host->resize(detailSize());
        host->show();
        settle();
        hosts.push_back(std::move(host));
        return hosts.back().get();
    }
    std::vector<std::unique_ptr<QWidget>> hosts;

    static QString shotName() {
        return QStringLiteral("default-window-%1pt-").arg(QApplication::font().pointSizeF());
    }
};

// The scroll areas under `root` that scroll across.
std::vector<std::string> scrollsAcross(QWidget* root) {
    std::vector<std::string> found;
    for (auto* area : root->findChildren<QAbstractScrollArea*>())
        if (area->isVisibleTo(root) && area->horizontalScrollBar()->maximum() > 0)
            found.push_back(describeWidget(area) + " scrolls across by " +
                            std::to_string(area->horizontalScrollBar()->maximum()));
    return found;
}

// The scroll areas under `root` whose content runs past their right edge
// with no scroll bar to reach it.
std::vector<std::string> hiddenPastTheEdge(QWidget* root) {
    std::vector<std::string> found;
    for (auto* area : root->findChildren<QAbstractScrollArea*>())
        if (area->isVisibleTo(root) && area->horizontalScrollBar()->maximum() > 0 &&
            !area->horizontalScrollBar()->isVisibleTo(root))
            found.push_back(describeWidget(area) + " hides " + std::to_string(area->horizontalScrollBar()->maximum()) +
                            " past its edge");
    return found;
}

}  // namespace

TEST_P(DefaultWindowTexts, EachInspectorTabFitsItsColumn) {
    openWindow();
    for (const auto tab : DevicePanel::stripTabs()) {
        SCOPED_TRACE(inspectorTabLabel(tab).toStdString());
        choose(tab);
        auto* panel = window->content()->inspector();
        keepShot(window, shotName() + inspectorTabLabel(tab).replace(QLatin1Char(' '), QLatin1Char('-')));
        EXPECT_EQ(labelsThatDontFit(panel), std::vector<std::string>{});
        EXPECT_EQ(scrollsAcross(panel), std::vector<std::string>{});
    }
}

TEST_P(DefaultWindowTexts, TheAgentPaneWithAnAgentsCallsFits) {
    openWindow();
    for (int i = 0; i < 4; ++i) model->toolCalls().record(callFromAgent("type_text", "claude-code", i));
    model->toolCalls().record(callFromAgent("tap", "a-custom-agent-with-a-long-client-name-from-the-lab", 5));
    choose(InspectorTab::agent);
    keepShot(window, shotName() + QStringLiteral("agent-activity"));
    EXPECT_EQ(labelsThatDontFit(window->content()->inspector()), std::vector<std::string>{});
    // However large the type, a line wider than the pane is reached by
    // scrolling, never hidden past its edge.
    EXPECT_EQ(hiddenPastTheEdge(window->content()->inspector()), std::vector<std::string>{});
}

TEST_P(DefaultWindowTexts, APhonesIssuePageAndAnEmulatorsDownloadPageFit) {
    openWindow();
    auto record = *model->registry()->device(defaultPhone);
    auto* issue = inDetailColumn(new DeviceIssueView({model, shareService(model, &AppModel::androidSDK)},
                                                     record, DeviceIssue(DeviceIssue::Case::locked)));
    keepShot(issue, shotName() + QStringLiteral("issue"));
    EXPECT_EQ(labelsThatDontFit(issue), std::vector<std::string>{});

    AndroidEmulatorCreator::Job job;
    job.id = "Kitchen_counter";
    job.spec.name = kitchenPhoneName;
    job.bytesDone = 1'234'567'890;
    job.bytesTotal = 2'345'678'901;
    auto* download =
        inDetailColumn(new EmulatorDownloadView(shareService(model, &AppModel::emulatorCreation), job));
    keepShot(download, shotName() + QStringLiteral("download"));
    EXPECT_EQ(labelsThatDontFit(download), std::vector<std::string>{});
}

// 0: the application's font as Qt starts it.
INSTANTIATE_TEST_SUITE_P(DesktopFonts, DefaultWindowTexts, ::testing::Values(0.0, 11.0));

// At a large desktop font too the agent pane fits its column at the
// window's default size with an agent's calls, one of them a long link on
// an identified device: its setup texts, the Activity header and each
// call's line give way or wrap, and nothing is scrolled to across.
struct LargeDesktopFont : DefaultWindowTexts {};

TEST_P(LargeDesktopFont, TheAgentPaneWithAnAgentsLongCallsFitsWithoutScrollingAcross) {
    openWindow();
    for (int i = 0; i < 3; ++i) model->toolCalls().record(callFromAgent("type_text", "claude-code", i));
    auto link = callFromAgent("open_url", "claude-code", 4);
    link.arguments = {{"url", "https://example.com/some/very/long/path/that/goes/on/and/on?with=query&and=more"},
                      {"device", "8F2C61A4-3B7E-4D95-A0C2-51E9D7B3F6A8"}};
    link.isError = true;
    link.error = "The device did not answer in time: the simulator took longer than 30 seconds to open the link.";
    model->toolCalls().record(link);
    choose(InspectorTab::agent);
    keepShot(window, shotName() + QStringLiteral("agent-long-calls"));
    window->content()->inspector()->grab().save(
        QString::fromStdString(artifactPath("agent-pane-large-font.png").string()));
    EXPECT_EQ(labelsThatDontFit(window->content()->inspector()), std::vector<std::string>{});
    EXPECT_EQ(scrollsAcross(window->content()->inspector()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DesktopFonts, LargeDesktopFont, ::testing::Values(15.0));
