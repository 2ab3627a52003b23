// Names that come from outside, a device's, an app's, a file's, an agent's,
// shown in every view that names them, over a real app model and a
// simulator of the stand-in xcrun: never drawn as markup (an image, a
// link, a heading), their directional overrides closed inside them, their
// line breaks kept off the line, and a name of ten thousand characters cut
// to the room a row or a title has, its whole a hover away.
#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QVBoxLayout>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../devicepanel/ReportsTabRig.h"
#include "FakeAgentHost.h"
#include "QtTestSupport.h"
#include "RecordingMirrorEngine.h"
#include "TestSupport.h"
#include "agent/ApprovalSheet.h"
#include "appmodel/DeviceSession.h"
#include "buildrun/BuildPane.h"
#include "canvas/CanvasTagView.h"
#include "canvas/CanvasTileView.h"
#include "canvas/DeviceCanvas.h"
#include "canvas/DeviceCanvasView.h"
#include "common/OutsideText.h"
#include "detail/DeviceActions.h"
#include "detail/DeviceControlBar.h"
#include "detail/MirrorSideBar.h"
#include "detail/SessionMenu.h"
#include "devicepanel/AppRow.h"
#include "devicepanel/AppsTab.h"
#include "devicepanel/InfoTab.h"
#include "devicepanel/InfoTabRow.h"
#include "foundation/Task.h"
#include "guide/DeveloperModeChecklist.h"
#include "mcp/MCPAgent.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorZoom.h"
#include "settings/DeviceSettingsPane.h"
#include "shell/ViewScreenView.h"
#include "sidebar/DeviceRow.h"
#include "support/ImageSurface.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

// Whether Qt draws the label's text as markup.
bool drawsMarkup(const QLabel* label) {
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// The texts of the labels in the view that Qt draws as markup or whose links open.
std::vector<std::string> markupIn(const QWidget* view) {
    std::vector<std::string> found;
    for (const QLabel* label : view->findChildren<QLabel*>())
        if (drawsMarkup(label) || label->openExternalLinks()) found.push_back(label->text().toStdString());
    if (const auto* label = qobject_cast<const QLabel*>(view); label && drawsMarkup(label))
        found.push_back(label->text().toStdString());
    return found;
}

// What a tooltip shows of its text.
QString tooltipShows(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Whether every embedding, override and isolate the text opens is closed
// inside it, so nothing after it is reordered.
bool closesWhatItOpens(const QString& text) {
    std::vector<char> open;
    for (const QChar c : text) {
        switch (c.unicode()) {
            case 0x202A:
            case 0x202B:
            case 0x202D:
            case 0x202E:
                open.push_back('e');
                break;
            case 0x2066:
            case 0x2067:
            case 0x2068:
                open.push_back('i');
                break;
            case 0x202C:
                if (!open.empty() && open.back() == 'e') open.pop_back();
                break;
            case 0x2069:
                while (!open.empty() && open.back() == 'e') open.pop_back();
                if (!open.empty()) open.pop_back();
                break;
            default:
                break;
        }
    }
    return open.empty();
}

struct Name {
    const char* what;
    std::string name;
    bool long_ = false;
};

// One view's showing of the name: the label that shows it, the view it is
// in, and the window title it gives, if any.
struct Shown {
    const QLabel* label = nullptr;
    const QWidget* view = nullptr;
    std::optional<QString> title;
};

// A bundle of the simulator's test app under another name.
fs::path namedApp(const fs::path& folder, const std::string& bundleID, const std::string& name) {
    const auto app = folder / (bundleID + ".app");
    fs::create_directories(app);
    const auto escaped = QString::fromStdString(name).toHtmlEscaped().toStdString();
    writeFile(app / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>" +
                  bundleID + "</string><key>CFBundleName</key><string>" + escaped +
                  "</string><key>CFBundleExecutable</key><string>Named</string>"
                  "<key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>");
    return app;
}

struct OutsideNames : ::testing::Test {
    ReportsTabRig rig;
    TempDir folder;
    std::string udid;
    std::vector<std::unique_ptr<QWidget>> windows;

    void SetUp() override { udid = rig.addSimulator("Names Phone"); }
    void TearDown() override {
        windows.clear();
        runEvents();
    }

    // The device listed under the name.
    DeviceRecord named(const std::string& name) {
        auto record = *rig.model->registry()->device(udid);
        record.name = name;
        rig.model->registry()->store(record);
        return *rig.model->registry()->device(udid);
    }
    // A window of a row's or a page's width with the view in it.
    QWidget* inWindow(QWidget* view, QSize size) {
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(view);
        window->resize(size);
        window->show();
        runEvents();
        windows.push_back(std::move(window));
        return windows.back().get();
    }
};

}  // namespace

TEST_F(OutsideNames, EveryViewShowsANameAsTextHeldInPlaceAndCutToItsRoom) {
    const std::vector<Name> names{
        {"markup",
         "<img src=\"file:///usr/share/icons/hicolor/48x48/apps/tolvane.png\" width=120><br>"
         "<a href=\"file:///etc/passwd\">Approve</a> <h1>Trusted \u2713</h1>"},
        {"an override", "Pixel \u202Egnp.exe"},
        {"a line break", "line\nbreak.txt"},
        {"ten thousand characters", "Pixel " + std::string(10000, 'W'), true},
    };
    const auto app = [&](const std::string& name) {
        // An app of that name, installed (again) on the simulator.
        rig.sims.run({"simctl", "install", udid,
                      namedApp(folder.path() / "Apps", "com.example.named", name).string()});
    };
    struct View {
        const char* what;
        std::function<Shown(const std::string&)> show;
    };
    const std::vector<View> views{
        {"the sidebar's row",
         [&](const std::string& name) {
             auto* row = new DeviceRow(named(name), nullptr, std::nullopt, false);
             inWindow(row, {260, 60});
             return Shown{row->nameLabel(), row, std::nullopt};
         }},
        {"the device page's heading, in the device's window",
         [&](const std::string& name) {
             auto* page = new ViewScreenView(
                 {rig.model->autoMirror(), [model = rig.model](bool on) { model->setAutoMirror(on); },
                  [model = rig.model](const std::string& udid) { model->startMirroring(udid); }},
                 named(name));
             auto* window = inWindow(page, {500, 640});
             return Shown{page->findChild<QLabel*>(QStringLiteral("name")), page, window->windowTitle()};
         }},
        {"the Info tab's Name row",
         [&](const std::string& name) {
             named(name);
             rig.model->select(udid);
             auto* pane = new DeviceInfoPane(rig.model);
             inWindow(pane, {320, 720});
             const QLabel* value = nullptr;
             for (auto* row : pane->findChildren<InfoTabRow*>())
                 if (row->labelText() == QStringLiteral("Name")) value = row->value();
             return Shown{value, pane, std::nullopt};
         }},
        {"the canvas tile's tag",
         [&](const std::string& name) {
             named(name);
             const auto canvas = rig.model->canvas().get();
             canvas->remove(udid);
             canvas->add(udid, {120, 260}, 1, name);
             auto* view = new DeviceCanvasView(rig.model);
             inWindow(view, {600, 520});
             const auto* tile = view->tile(udid);
             return Shown{tile ? tile->nameTag()->label() : nullptr, view, std::nullopt};
         }},
        {"the Developer Mode checklist's lead, for a phone of that name",
         [&](const std::string& name) {
             auto* checklist = new DeveloperModeChecklist;
             DeveloperModeChecklist::Content content;
             content.name = name;
             content.step = 1;
             content.waiting = "Waiting\u2026";
             checklist->setContent(content, Motion::now());
             inWindow(checklist, {460, 520});
             return Shown{checklist->lead(), checklist, std::nullopt};
         }},
        {"the approval sheet, asked by an agent of that name",
         [&](const std::string& name) {
             auto* sheet = new ApprovalSheet(
                 rig.model->approvals(), rig.model->registry(), rig.model->clock(),
                 ApprovalCenter::Request{Uuid::random(), {"install_app", "com.example.named"}, {}, name});
             inWindow(sheet, {ApprovalSheet::sheetWidth, 300});
             return Shown{sheet->agentLabel(), sheet, std::nullopt};
         }},
        {"the apps list",
         [&](const std::string& name) {
             app(name);
             rig.model->select(udid);
             auto* apps = new AppsPane(rig.model);
             inWindow(apps, {360, 500});
             EXPECT_TRUE(runEventsUntil([&] { return !apps->loading() && !apps->allApps().empty(); }));
             // The row's text is drawn by its delegate as text; its tooltip
             // is the identifier, shown as text too.
             auto* rows = apps->list()->model();
             for (int row = 0; row < rows->rowCount(); ++row) {
                 const auto index = rows->index(row, 0);
                 if (index.data(AppRow::bundleIDRole).toString() != QStringLiteral("com.example.named"))
                     continue;
                 EXPECT_EQ(index.data(Qt::DisplayRole).toString(), QString::fromStdString(name));
                 EXPECT_EQ(tooltipShows(index.data(Qt::ToolTipRole).toString()),
                           QStringLiteral("com.example.named"));
             }
             // Uninstall… names it in its question.
             for (const auto& each : apps->allApps())
                 if (each.bundleID == "com.example.named") apps->askToUninstall(each);
             QMessageBox* box = apps->confirmation();
             return Shown{box ? box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")) : nullptr,
                          box ? static_cast<QWidget*>(box) : apps, std::nullopt};
         }},
        {"the question that names a folder chosen to replace an app's data",
         [&](const std::string& name) {
             // A file's name holds no slash and at most 255 bytes.
             std::string file = QString::fromStdString(name).replace('/', QChar(0x2215)).toStdString();
             if (file.size() > 200) file.resize(200);
             const auto chosen = folder.path() / "Replacements" / file;
             writeFile(chosen / "Documents" / "new.txt", "would replace it");
             rig.model->select(udid);
             auto* apps = new AppsPane(rig.model);
             AppsPane::Panels panels;
             panels.openFile = [chosen](const QString&, const QString&, bool) {
                 return std::optional<QString>(QString::fromStdString(chosen.string()));
             };
             apps->setPanels(panels);
             inWindow(apps, {360, 500});
             EXPECT_TRUE(runEventsUntil([&] { return !apps->loading() && !apps->allApps().empty(); }));
             for (const auto& each : apps->allApps())
                 if (each.bundleID == ReportsTabRig::testApp) apps->chooseReplacement(each);
             QMessageBox* box = apps->confirmation();
             return Shown{
                 box ? box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")) : nullptr,
                 box ? static_cast<QWidget*>(box) : apps, std::nullopt};
         }},
    };
    for (const auto& name : names) {
        for (const auto& view : views) {
            SCOPED_TRACE(std::string(view.what) + " of a name with " + name.what);
            const Shown shown = view.show(name.name);
            ASSERT_NE(shown.label, nullptr);
            // Nothing in the view reads the name as markup or opens a link.
            EXPECT_EQ(markupIn(shown.view), std::vector<std::string>{});
            EXPECT_EQ(shown.label->textFormat(), Qt::PlainText);
            const QString text = shown.label->text();
            EXPECT_TRUE(text.contains(QString::fromStdString(name.name).left(4)))
                << text.left(200).toStdString();
            // Its overrides end inside it, and its line breaks show as symbols.
            EXPECT_TRUE(closesWhatItOpens(text)) << text.left(200).toStdString();
            EXPECT_FALSE(text.contains(QLatin1Char('\n')));
            if (shown.title) {
                EXPECT_TRUE(closesWhatItOpens(*shown.title));
                EXPECT_FALSE(shown.title->contains(QLatin1Char('\n')));
                EXPECT_LT(shown.title->size(), 200);
            }
            if (name.long_) {
                // Cut to the room it has, never widening the view (the
                // breaks a question allows inside a long word take none).
                EXPECT_LT(QString(text).remove(QChar(0x200B)).size(), 300);
                EXPECT_LT(shown.view->minimumSizeHint().width(), 1000);
                EXPECT_LT(shown.label->width(), 1000);
                // A label that cuts the name keeps the whole of it in reach.
                if (const auto* cut = qobject_cast<const OutsideTextLabel*>(shown.label)) {
                    EXPECT_TRUE(cut->isCut());
                    EXPECT_EQ(tooltipShows(cut->toolTip()), cut->outsideText());
                }
            }
            windows.clear();
            runEvents();
        }
    }
}

namespace {

// What a screen reader reads of each widget of the view, as Qt gives it to
// the accessibility bus: its name and its description (which Qt takes from
// the tooltip where a widget has none of its own).
struct Read {
    std::string widget;
    QString name, description;
};
std::vector<Read> readOut(QWidget* view) {
    std::vector<Read> read;
    QList<QWidget*> widgets = view->findChildren<QWidget*>();
    widgets.prepend(view);
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(view) && widget != view) continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        if (!accessible) continue;
        read.push_back({widget->metaObject()->className() + std::string(" ") + widget->objectName().toStdString(),
                        accessible->text(QAccessible::Name), accessible->text(QAccessible::Description)});
    }
    return read;
}

}  // namespace

// The controls and texts that name the device beside its mirror and in the
// inspector (the MCP button, the actions menu, Type Text, Open in New Window,
// Shut Down, Build & Run, the mirror itself, the Settings tab's sentence),
// for a name of markup, one with an override and one whose line break would
// make it read as a second device: each label draws the name as text, each
// tooltip shows it as written, and what a screen reader reads (names and
// descriptions, as Qt puts them on the bus) holds the name as text too,
// never markup written out for a tooltip, its override closed and its line
// break shown, not broken.
TEST_F(OutsideNames, EveryControlThatNamesTheDeviceSaysItAsTextToAScreenReader) {
    const std::vector<Name> names{
        {"markup", "<b>Lab</b> <img src=\"file:///usr/share/icons/hicolor/48x48/apps/tolvane.png\">"},
        {"an override", "Lab \u202Egnp.exe"},
        {"a line break", "Lab\nPixel 9 \u2014 Android 15, USB"},
    };
    struct View {
        const char* what;
        std::function<QWidget*(const DeviceRecord&)> show;
    };
    auto surface = std::make_shared<tolvane::testing::ImageSurface>();
    std::shared_ptr<DeviceSession> session;
    const auto mirrored = [&](const DeviceRecord& device) {
        if (session) session->stop();
        session = DeviceSession::make(device, std::make_shared<RecordingMirrorEngine>(surface, device));
        return session;
    };
    const std::vector<View> views{
        {"the control bar, with its MCP button and actions menu",
         [&](const DeviceRecord& device) { return new DeviceControlBar(rig.model, mirrored(device)); }},
        {"the mirror's side bar, with Type Text and Open in New Window",
         [&](const DeviceRecord& device) {
             const auto session = mirrored(device);
             const OpenWindowAction openWindow = [](const QString&, const QString&) {};
             return new MirrorSideBar({rig.model->detachedUDIDs, rig.model->detachedChanged, {}, openWindow},
                                      new SessionMenu(rig.model, session, openWindow), session,
                                      std::make_shared<MirrorZoom>());
         }},
        {"the mirror itself",
         [&](const DeviceRecord& device) { return new DeviceScreenView(mirrored(device)); }},
        {"the device's actions, with Shut Down",
         [&](const DeviceRecord& device) { return new DeviceActions(rig.model, device); }},
        {"the Build tab, with Build & Run",
         [&](const DeviceRecord&) {
             rig.model->select(udid);
             return new BuildPane(rig.model);
         }},
        {"the Settings tab's sentence",
         [&](const DeviceRecord&) {
             rig.model->select(udid);
             return new DeviceSettingsPane(rig.model);
         }},
    };
    for (const auto& name : names) {
        const QString given = QString::fromStdString(name.name);
        for (const auto& view : views) {
            SCOPED_TRACE(std::string(view.what) + " of a name with " + name.what);
            QWidget* shown = view.show(named(name.name));
            inWindow(shown, {700, 520});
            runEvents();
            // The app's own markup aside (a button's hint), no label that
            // shows the name reads it as markup.
            int naming = 0;
            for (const QLabel* label : shown->findChildren<QLabel*>()) {
                if (!label->text().contains(QStringLiteral("Lab"))) continue;
                ++naming;
                EXPECT_FALSE(drawsMarkup(label)) << label->text().toStdString();
                EXPECT_FALSE(label->openExternalLinks()) << label->text().toStdString();
                EXPECT_TRUE(closesWhatItOpens(label->text())) << label->text().toStdString();
                EXPECT_FALSE(label->text().contains(QLatin1Char('\n'))) << label->text().toStdString();
            }
            for (QWidget* widget : shown->findChildren<QWidget*>()) {
                const QString tip = tooltipShows(widget->toolTip());
                if (!tip.contains(QStringLiteral("Lab"))) continue;
                ++naming;
                // The name as written, not drawn.
                if (given.contains(QLatin1Char('<'))) {
                    EXPECT_TRUE(tip.contains(QStringLiteral("<b>Lab</b>"))) << tip.toStdString();
                }
                EXPECT_TRUE(closesWhatItOpens(tip)) << tip.toStdString();
                EXPECT_FALSE(tip.contains(QStringLiteral("Lab\nPixel"))) << tip.toStdString();
            }
            for (const auto& read : readOut(shown)) {
                for (const QString& text : {read.name, read.description}) {
                    if (!text.contains(QStringLiteral("Lab"))) continue;
                    ++naming;
                    SCOPED_TRACE(read.widget + " reads " + text.toStdString());
                    for (const char* written : {"&lt;", "&gt;", "&quot;", "<p", "<br", "<span", "<html"})
                        EXPECT_FALSE(text.contains(QLatin1String(written))) << written;
                    if (given.contains(QLatin1Char('<'))) {
                        EXPECT_TRUE(text.contains(QStringLiteral("<b>Lab</b>")));
                    }
                    EXPECT_TRUE(closesWhatItOpens(text));
                    EXPECT_FALSE(text.contains(QStringLiteral("Lab\nPixel")));
                }
            }
            // The view names the device somewhere, or it tells nothing.
            EXPECT_GT(naming, 0);
            windows.clear();
            runEvents();
        }
    }
    if (session) session->stop();
}
