// The Build tab's project list and what it remembers, over real project
// folders: which projects a device on show lists and how (sections without
// a device), the filter and the empty texts, adding folders, removing from
// the list, a stored choice the recent lists no longer name, the targets of
// the chosen project and the per-project memory, and the marks of projects
// whose app the device holds.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <set>

#include "BuildPaneRig.h"
#include "appmodel/DeviceAppsService.h"
#include "buildrun/BuildProjectRow.h"
#include "common/ContentUnavailableView.h"

namespace tolvane {
namespace {

using testing::BuildPaneRig;
using testing::runEvents;
using testing::runEventsUntil;
using Kind = BuildProject::Kind;

std::vector<std::string> listedTitles(const BuildPane& pane) {
    std::vector<std::string> titles;
    for (const auto& row : pane.listModel()->rows())
        titles.push_back(row.project ? row.project->name : "[" + row.title.toStdString() + "]");
    return titles;
}

std::optional<BuildProject> paneProjectNamed(const BuildPane& pane, const std::string& name) {
    for (const auto& project : pane.projects())
        if (project.name == name) return project;
    return std::nullopt;
}

TEST(BuildPaneList, TheDeviceOnShowDecidesWhichKindIsListedAndWithoutOneBothShowInSections) {
    BuildPaneRig rig;
    const auto shop = rig.androidProject();
    const auto notes = rig.xcodeProject("Notes");
    rig.addPaths({shop, notes});
    auto pane = rig.shownPane();
    ASSERT_EQ(pane->projects().size(), 2u);

    // No device: both sections, each titled, nothing chosen; a row picked
    // becomes the chosen Xcode path whatever its kind.
    EXPECT_EQ(pane->deviceKind(), std::nullopt);
    const auto rows = listedTitles(*pane);
    EXPECT_EQ(rows, (std::vector<std::string>{"[Xcode]", "Notes", "[Android Studio]", "Shop"}));
    EXPECT_TRUE(pane->list()->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(pane->listModel()->flags(pane->listModel()->index(0)) & Qt::ItemIsSelectable);
    pane->list()->selectionModel()->select(pane->listModel()->index(3), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(pane->xcodePath(), shop.string());
    EXPECT_EQ(pane->androidPath(), "");
    EXPECT_EQ(pane->chosenProject(), std::nullopt);
    rig.defaults->set("buildAndroidProjectPath", shop.string());

    // An unknown UDID is no device.
    rig.model->select(std::string("NOT-IN-THE-REGISTRY"));
    runEvents();
    EXPECT_EQ(pane->deviceKind(), std::nullopt);
    EXPECT_EQ(listedTitles(*pane).size(), 4u);

    // An Android phone lists the Android projects only, a simulator or a real
    // iPhone the Xcode ones, without titles; the chosen one is selected.
    rig.select(rig.androidPhone());
    EXPECT_EQ(pane->deviceKind(), Kind::android);
    EXPECT_EQ(listedTitles(*pane), std::vector<std::string>{"Shop"});
    ASSERT_TRUE(pane->chosenProject());
    EXPECT_EQ(pane->chosenProject()->path, shop.string());
    EXPECT_EQ(pane->list()->selectionModel()->selectedRows().size(), 1);

    rig.select(rig.simulator("iPhone 17", SimulatorState::shutdown));
    EXPECT_EQ(pane->deviceKind(), Kind::xcode);
    EXPECT_EQ(listedTitles(*pane), std::vector<std::string>{"Notes"});
    const auto phone = testing::unlockedUSBPhone("00008140-PANE", "Desk iPhone");
    rig.model->registry()->store(phone);
    rig.select(phone);
    EXPECT_EQ(pane->deviceKind(), Kind::xcode);
    EXPECT_EQ(listedTitles(*pane), std::vector<std::string>{"Notes"});
}

TEST(BuildPaneList, TheFilterMatchesNameOrPathAndTheEmptyListSaysWhy) {
    const struct {
        std::optional<Kind> kind;
        const char* filter;
        const char* title;
        std::optional<const char*> detail;
    } cases[] = {
        {std::nullopt, "", "No Projects",
         "Projects you open in Xcode and Android Studio show here. Add another with Add Folder."},
        {Kind::xcode, "", "No iOS Projects",
         "iOS projects you open in Xcode show here. Add another with Add Folder."},
        {Kind::android, "", "No Android Projects",
         "Projects you open in Android Studio show here. Add another with Add Folder."},
        {Kind::android, "zz", "No Match", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildPane::emptyTitle(c.kind, QString::fromLatin1(c.filter)).toStdString(), c.title);
        const auto detail = BuildPane::emptyDetail(c.kind, QString::fromLatin1(c.filter));
        EXPECT_EQ(detail.has_value(), c.detail.has_value()) << c.title;
        if (detail && c.detail) {
            EXPECT_EQ(detail->toStdString(), *c.detail);
        }
    }

    BuildPaneRig rig;
    const auto shop = rig.androidProject("ShopClient");
    rig.addPaths({shop});
    auto pane = rig.shownPane();
    // The folder's path holds "client" in another case; the name "Shop" doesn't.
    pane->filterField()->setText(QStringLiteral("SHOPCLI"));
    EXPECT_EQ(listedTitles(*pane), (std::vector<std::string>{"[Android Studio]", "Shop"}));
    pane->filterField()->setText(QStringLiteral("nothing-like-it"));
    EXPECT_TRUE(pane->visibleProjects().empty());
    ASSERT_NE(pane->emptyMessage(), nullptr);
    EXPECT_EQ(pane->emptyMessage()->label().toStdString(), "No Match");
    EXPECT_TRUE(pane->emptyMessage()->description().isEmpty());
    EXPECT_EQ(pane->emptyMessage()->symbol(), "hammer");
}

TEST(BuildPaneList, WhileProjectsAreLookedForTheEmptyListShowsTheSpinner) {
    BuildPaneRig rig;
    BuildPane pane(rig.model);
    pane.resize(360, 600);
    pane.show();
    // The look-up runs in the background; the pane shows it at once.
    EXPECT_TRUE(pane.loading());
    EXPECT_EQ(pane.emptyMessage(), nullptr);
    EXPECT_TRUE(pane.listSpinner()->isVisible());
    EXPECT_TRUE(pane.barSpinner()->isVisible());
    EXPECT_FALSE(pane.reloadButton()->isEnabled());
    ASSERT_TRUE(runEventsUntil([&] { return !pane.loading(); }));
    ASSERT_NE(pane.emptyMessage(), nullptr);
    EXPECT_EQ(pane.emptyMessage()->label().toStdString(), "No Projects");
    EXPECT_TRUE(pane.reloadButton()->isEnabled());
}

TEST(BuildPaneList, RemovedProjectsStayHiddenUntilTheirFolderIsAddedAgain) {
    BuildPaneRig rig;
    const auto shop = rig.androidProject();
    const auto notes = rig.xcodeProject("Notes");
    rig.addPaths({shop, notes});
    rig.defaults->set("buildAndroidProjectPath", shop.string());
    rig.defaults->set("buildProjectPath", notes.string());
    auto pane = rig.shownPane();
    const auto project = paneProjectNamed(*pane, "Shop");
    ASSERT_TRUE(project);

    pane->removeFromList(*project);
    EXPECT_EQ(pane->androidPath(), "");
    EXPECT_EQ(pane->xcodePath(), notes.string()) << "the other kind's choice stays";
    EXPECT_EQ(BuildProjects::paths(pane->added()), std::vector<std::string>{notes.string()});
    EXPECT_EQ(BuildProjects::paths(pane->hidden()), std::vector<std::string>{shop.string()});
    EXPECT_EQ(pane->projects().size(), 2u) << "the list keeps it, hidden";
    EXPECT_EQ(listedTitles(*pane), (std::vector<std::string>{"[Xcode]", "Notes"}));

    // Looking again, and a new pane (as after a relaunch), keep it hidden.
    pane->reloadButton()->click();
    ASSERT_TRUE(runEventsUntil([&] { return !pane->loading(); }));
    EXPECT_EQ(listedTitles(*pane), (std::vector<std::string>{"[Xcode]", "Notes"}));
    pane.reset();
    pane = rig.shownPane();
    EXPECT_EQ(listedTitles(*pane), (std::vector<std::string>{"[Xcode]", "Notes"}));

    // Its folder dropped on the list again: back at the top, chosen.
    rig.select(rig.androidPhone());
    EXPECT_TRUE(pane->addFolders({shop.string()}));
    EXPECT_EQ(listedTitles(*pane), std::vector<std::string>{"Shop"});
    EXPECT_EQ(pane->projects().front().path, shop.string());
    EXPECT_EQ(pane->androidPath(), shop.string());
    EXPECT_TRUE(pane->hidden().empty());
    EXPECT_TRUE(BuildProjects::paths(pane->added()).back() == shop.string());
    // A folder without a project is refused, quietly.
    std::filesystem::create_directories(rig.dir / "Empty");
    EXPECT_FALSE(pane->addFolders({(rig.dir / "Empty").string()}));
    EXPECT_FALSE(pane->error());
}

// The added folders are kept as a list of paths: a folder whose name holds
// a line break (a name may) is listed again after a restart, beside the
// one added with it, and the list kept the older way, its paths joined by
// line breaks, is still read.
TEST(BuildPaneList, AnAddedFolderWhoseNameHoldsALineBreakIsKeptAcrossARestart) {
    testing::TempDir kept;
    const auto file = kept / "defaults.json";
    const auto source = std::filesystem::path(testing::builtSourceDir()) / "tests/support/AndroidShopProject";
    const auto broken = kept / "Shop\nTwo", plain = kept / "Plain";
    for (const auto& folder : {broken, plain})
        std::filesystem::copy(source, folder, std::filesystem::copy_options::recursive);
    const auto listedPaths = [](const BuildPane& pane) {
        std::set<std::string> paths;
        for (const auto& project : pane.projects()) paths.insert(project.path);
        return paths;
    };
    {
        BuildPaneRig rig(UserDefaults::file(file));
        auto pane = rig.shownPane();
        ASSERT_TRUE(pane->addFolders({broken.string(), plain.string()}));
        EXPECT_EQ(listedPaths(*pane), (std::set<std::string>{broken.string(), plain.string()}));
    }
    {
        BuildPaneRig restarted(UserDefaults::file(file));
        auto pane = restarted.shownPane();
        EXPECT_EQ(listedPaths(*pane), (std::set<std::string>{broken.string(), plain.string()}))
            << testing::readFile(file);
        EXPECT_EQ(BuildProjects::paths(pane->added()), (std::vector<std::string>{broken.string(), plain.string()}));
    }
    {
        // As an older version kept it.
        auto older = UserDefaults::file(file);
        older->set(BuildProjects::addedKey, plain.string() + "\n");
        BuildPaneRig restarted(older);
        auto pane = restarted.shownPane();
        EXPECT_EQ(listedPaths(*pane), std::set<std::string>{plain.string()});
    }
}

TEST(BuildPaneList, AddingChosenFoldersNamesTheLastFolderWithoutAProject) {
    BuildPaneRig rig;
    const auto shop = rig.androidProject();
    const auto empty = rig.dir / "Scratch";
    std::filesystem::create_directories(empty);
    auto pane = rig.shownPane();

    pane->addChosenFolders({shop.string(), empty.string()});
    ASSERT_TRUE(runEventsUntil([&] { return pane->error().has_value(); }));
    EXPECT_EQ(pane->error()->toStdString(), "No iOS or Android app project in Scratch.");
    EXPECT_TRUE(pane->errorLabel()->isVisible());
    EXPECT_EQ(pane->androidPath(), shop.string());

    // The other way round: the folder with a project clears the line.
    pane->addChosenFolders({empty.string(), shop.string()});
    ASSERT_TRUE(runEventsUntil([&] { return !pane->error().has_value(); }));
    EXPECT_FALSE(pane->errorLabel()->isVisible());
}

// The error line naming a folder whose name is one long run (a path of
// hundreds of letters) wraps it at the pane's edge, so all of it shows, and
// writes out the isolate's end the name holds, as the project's row does.
TEST(BuildPaneList, TheErrorLineWrapsALongNameAnywhereAndWritesOutItsControls) {
    BuildPaneRig rig;
    const std::string name = std::string(180, 'x') + "\u2069end";
    const auto empty = rig.dir / name;
    std::filesystem::create_directories(empty);
    auto pane = rig.shownPane();
    pane->addChosenFolders({empty.string()});
    ASSERT_TRUE(runEventsUntil([&] { return pane->error().has_value(); }));
    QLabel* line = pane->errorLabel();
    ASSERT_TRUE(runEventsUntil([&] { return line->isVisible() && line->width() > 0; }));
    QString shown = line->text();
    shown.remove(QChar(0x200B));
    EXPECT_EQ(shown, QStringLiteral("No iOS or Android app project in %1\\u{2069}end.").arg(QString(180, 'x')));
    EXPECT_FALSE(line->text().contains(QChar(0x2069)));
    // What the line asks for is the width of its widest run that can't
    // break: the pane keeps the width it was given, the line inside it.
    EXPECT_EQ(pane->width(), 360) << "a run widens the pane";
    EXPECT_LE(line->minimumSizeHint().width(), 360) << "a run goes past the pane's edge";
    EXPECT_LE(line->mapTo(pane.get(), line->rect().bottomRight()).x(), 360);
    EXPECT_LE(line->heightForWidth(line->width()), line->height()) << "a line of it is cut off";
}

TEST(BuildPaneList, AStoredChoiceTheListsNoLongerNameIsAppendedAndRecordedAsAdded) {
    BuildPaneRig rig;
    const auto shop = rig.androidProject();
    // Stored as a path into the project (its app module), not as its root.
    rig.defaults->set("buildAndroidProjectPath", shop.string() + "/");
    rig.defaults->set("buildProjectPath", (rig.dir / "Gone").string());
    auto pane = rig.shownPane();
    ASSERT_EQ(pane->projects().size(), 1u);
    EXPECT_EQ(pane->projects().front().path, shop.string());
    EXPECT_EQ(pane->androidPath(), shop.string());
    EXPECT_EQ(BuildProjects::paths(pane->added()), std::vector<std::string>{shop.string()});
    // A stored path that names nothing stays stored.
    EXPECT_EQ(pane->xcodePath(), (rig.dir / "Gone").string());
}

TEST(BuildPaneList, TheRowMenuCopiesThePathAndShowsTheProjectInTheFileManager) {
    BuildPaneRig rig;
    const auto shop = rig.androidProject();
    rig.addPaths({shop});
    std::mutex shownMutex;
    std::vector<std::filesystem::path> shown;
    rig.model->showInFileManager = [&](const std::filesystem::path& path) {
        std::lock_guard lock(shownMutex);
        shown.push_back(path);
        return true;
    };
    auto pane = rig.shownPane();
    const auto project = pane->projects().at(0);
    std::unique_ptr<QMenu> menu(pane->rowMenu(project));
    std::vector<std::string> titles;
    for (auto* action : menu->actions())
        titles.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Show in File Manager", "Open in Android Studio", "Copy Path", "-",
                                                "Remove from List"}));
    menu->actions().at(2)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), shop.string());
    menu->actions().at(0)->trigger();
    EXPECT_TRUE(runEventsUntil([&] {
        std::lock_guard lock(shownMutex);
        return shown == std::vector<std::filesystem::path>{shop};
    }));
    menu->actions().at(4)->trigger();
    EXPECT_TRUE(pane->visibleProjects().empty());
}

TEST(BuildPaneTargets, AnAndroidProjectsModuleAndFlavorFollowWhatItHasAndWhatWasRemembered) {
    BuildPaneRig rig;
    const auto two = rig.gradleProject("Two", {"lib", "app"}, {{"app", {"free", "paid"}}});
    const auto lib = rig.gradleProject("Lib", {"lib"});
    rig.addPaths({two, lib});
    const auto phone = rig.androidPhone();
    rig.select(phone);

    // With "app" among two modules and nothing remembered: "app", its first flavour.
    rig.defaults->set("buildAndroidProjectPath", two.string());
    auto pane = rig.shownPane();
    ASSERT_TRUE(
        runEventsUntil([&] { return pane->gradle().count(two.string()) > 0 && pane->module() == "app"; }));
    EXPECT_EQ(pane->flavor(), "free");
    EXPECT_EQ(rig.defaults->stringMap("buildModules")->at(two.string()), "app");
    EXPECT_TRUE(pane->modulePicker()->isVisible());
    EXPECT_EQ(pane->modulePicker()->count(), 2);
    EXPECT_TRUE(pane->flavorPicker()->isVisible());
    EXPECT_EQ(pane->flavorPicker()->currentText().toStdString(), "free");

    // A remembered module it still has stays chosen even beside "app"; a
    // remembered flavour the module lacks gives way to its first (none here).
    pane.reset();
    rig.defaults->set("buildModules", nlohmann::json{{two.string(), "lib"}});
    rig.defaults->set("buildFlavors", nlohmann::json{{two.string(), "paid"}});
    pane = rig.shownPane();
    ASSERT_TRUE(runEventsUntil([&] { return pane->gradle().count(two.string()) > 0; }));
    runEvents();
    EXPECT_EQ(pane->module(), "lib");
    EXPECT_EQ(pane->flavor(), "");
    EXPECT_FALSE(pane->flavorPicker()->isVisible());
    EXPECT_FALSE(rig.defaults->stringMap("buildFlavors")->count(two.string()))
        << "an empty choice is no entry";

    // One module and no flavours: only the Build row.
    rig.defaults->set("buildAndroidProjectPath", lib.string());
    pane.reset();
    pane = rig.shownPane();
    ASSERT_TRUE(
        runEventsUntil([&] { return pane->gradle().count(lib.string()) > 0 && pane->module() == "lib"; }));
    EXPECT_FALSE(pane->modulePicker()->isVisible());
    EXPECT_FALSE(pane->flavorPicker()->isVisible());
    ASSERT_NE(pane->configurationButton("Debug"), nullptr);
    EXPECT_TRUE(pane->configurationButton("Debug")->isChecked());
    pane->configurationButton("Release")->click();
    EXPECT_EQ(pane->configuration(), "Release");
}

TEST(BuildPaneTargets, TheFlavorModuleAndTheAutomaticSchemeTitle) {
    BuildPaneRig rig;
    BuildPane pane(rig.model);
    using Modules = std::optional<std::vector<std::string>>;
    const struct {
        const char* module;
        Modules modules;
        const char* expected;
    } cases[] = {
        {"", Modules{{"lib", "app"}}, "app"},   {"lib", Modules{{"lib", "app"}}, "lib"},
        {"x", Modules{{"lib", "core"}}, "lib"}, {"x", Modules{std::vector<std::string>{}}, ""},
        {"kept", std::nullopt, "kept"},
    };
    for (const auto& c : cases) {
        pane.setModule(c.module);
        EXPECT_EQ(pane.flavorModule(c.modules), c.expected) << c.module;
    }
    const BuildProject notes{Kind::xcode, (rig.dir / "Notes.xcodeproj").string(), "Notes", std::nullopt};
    EXPECT_EQ(pane.automaticSchemeTitle(notes).toStdString(), "Automatic");
}

// xcodebuild's scheme listing, as a stand-in for xcrun that answers it.
void writeSchemeLister(const std::filesystem::path& file, const std::string& answer, int status) {
    testing::writeFile(
        file, "#!/bin/sh\n[ \"$1\" = xcodebuild ] && [ \"$2\" = -list ] || exit 64\nprintf '%s' '" + answer +
                  "'\nexit " + std::to_string(status) + "\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

TEST(BuildPaneTargets, SchemesAreReadOnceAndARememberedSchemeTheProjectLostBecomesAutomatic) {
    BuildPaneRig rig;
    const auto notes = rig.xcodeProject("Notes");
    rig.addPaths({notes});
    rig.defaults->set("buildProjectPath", notes.string());
    rig.select(rig.simulator("iPhone 17", SimulatorState::booted));
    const auto xcrun = rig.dir / "xcrun";
    testing::ScopedEnv tool("TOLVANE_XCRUN", xcrun.string());

    // The listing fails: the remembered scheme stays, the picker has "Automatic" only.
    writeSchemeLister(xcrun, "", 70);
    rig.defaults->set("buildSchemes", nlohmann::json{{notes.string(), "Old"}});
    auto pane = rig.shownPane();
    ASSERT_TRUE(runEventsUntil([&] { return pane->chosenProject() && !pane->loadingSchemes(); }));
    EXPECT_EQ(pane->scheme(), "Old");
    EXPECT_EQ(pane->schemePicker()->count(), 1);
    EXPECT_EQ(pane->schemePicker()->itemText(0).toStdString(), "Automatic");
    EXPECT_EQ(rig.defaults->stringMap("buildSchemes")->at(notes.string()), "Old");

    // Listed: the first scheme names the automatic entry, whose value is empty;
    // the lost scheme becomes automatic and leaves the memory.
    writeSchemeLister(xcrun, R"({"project":{"name":"Notes","schemes":["Notes","NotesKit"]}})", 0);
    pane.reset();
    pane = rig.shownPane();
    ASSERT_TRUE(
        runEventsUntil([&] { return pane->schemes().count(notes.string()) > 0 && !pane->loadingSchemes(); }));
    EXPECT_EQ(pane->scheme(), "");
    EXPECT_FALSE(rig.defaults->stringMap("buildSchemes")->count(notes.string()));
    ASSERT_EQ(pane->schemePicker()->count(), 3);
    EXPECT_EQ(pane->schemePicker()->itemText(0).toStdString(), "Notes (Automatic)");
    EXPECT_TRUE(pane->schemePicker()->itemData(0).toString().isEmpty());
    EXPECT_EQ(pane->schemePicker()->itemText(2).toStdString(), "NotesKit");
    pane->schemePicker()->setCurrentIndex(2);
    Q_EMIT pane->schemePicker()->activated(2);
    EXPECT_EQ(rig.defaults->stringMap("buildSchemes")->at(notes.string()), "NotesKit");
}

TEST(BuildPaneMatching, ProjectsWhoseAppTheDeviceHoldsAreMarkedFromTheCachedListWhenThereIsOne) {
    BuildPaneRig rig;
    const auto shop = rig.androidProject();
    rig.addPaths({shop});
    const auto phone = rig.androidPhone();
    rig.setApps(phone.udid.text(), {testing::paneApp("com.vantorel.tolvane.shop.debug", "Shop", "1.2")});
    rig.defaults->set("buildAndroidProjectPath", shop.string());
    rig.select(phone);
    auto pane = rig.shownPane();
    ASSERT_TRUE(runEventsUntil([&] { return pane->installed().count(shop.string()) > 0; }));
    EXPECT_EQ(pane->installed().at(shop.string()).bundleID, "com.vantorel.tolvane.shop.debug");
    EXPECT_EQ(rig.listingCount(), 1);
    ASSERT_TRUE(rig.model->deviceApps().lists().get().count(phone.udid.text()));
    const auto row = pane->listModel()->index(0);
    EXPECT_EQ(row.data(BuildProjectRow::badgeHelpRole).toString().toStdString(),
              "Shop 1.2 (com.vantorel.tolvane.shop.debug) is installed on Lab Pixel");
    EXPECT_TRUE(pane->launchButton()->isVisible());
    EXPECT_EQ(pane->launchButton()->toolTip().toStdString(),
              "Open Shop 1.2 on Lab Pixel without building it");

    // A new pane takes the model's list: the device isn't asked again.
    pane.reset();
    pane = rig.shownPane();
    ASSERT_TRUE(runEventsUntil([&] { return pane->installed().count(shop.string()) > 0; }));
    EXPECT_EQ(rig.listingCount(), 1);

    // A stopped emulator or no device: nothing is marked.
    rig.model->select(std::nullopt);
    runEvents();
    EXPECT_TRUE(pane->installed().empty());
    EXPECT_FALSE(pane->launchButton()->isVisible());
}

TEST(BuildPaneMatching, AListingThatEndsAfterAnotherDeviceCameOnShowMarksNothing) {
    BuildPaneRig rig;
    const auto shop = rig.androidProject();
    rig.addPaths({shop});
    const auto phone = rig.androidPhone();
    rig.setApps(phone.udid.text(),
                {testing::paneApp("com.vantorel.tolvane.shop.debug", "Shop", std::nullopt)});
    rig.holdBack(phone.udid.text(), true);
    rig.select(phone);
    auto pane = rig.shownPane();
    ASSERT_TRUE(runEventsUntil([&] { return rig.listingCount() == 1; }));

    // Another device comes on show while the phone's apps are being listed.
    rig.select(rig.simulator("iPhone 17", SimulatorState::shutdown));
    rig.holdBack(phone.udid.text(), false);
    ASSERT_TRUE(runEventsUntil([&] { return pane->installedApps().identifiers().count(shop.string()) > 0; }));
    runEvents();
    EXPECT_TRUE(pane->installed().empty());
    // The phone's list is the model's all the same.
    EXPECT_TRUE(rig.model->deviceApps().lists().get().count(phone.udid.text()));
}

TEST(BuildPaneList, FoldersDroppedOnTheListAreAddedAndOneWithoutAProjectIsRefused) {
    BuildPaneRig rig;
    const auto shop = rig.androidProject();
    const auto empty = rig.dir / "Notes";
    std::filesystem::create_directories(empty);
    auto pane = rig.shownPane();
    auto* target = pane->list()->viewport();
    const auto drop = [&](const std::filesystem::path& folder) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    };
    EXPECT_FALSE(drop(empty));
    EXPECT_TRUE(pane->projects().empty());
    EXPECT_FALSE(pane->error());
    EXPECT_TRUE(drop(shop));
    ASSERT_EQ(pane->projects().size(), 1u);
    EXPECT_EQ(pane->androidPath(), shop.string());
}

TEST(BuildPaneList, OpenInAndroidStudioStartsTheInstalledAndroidStudioWithTheProject) {
    BuildPaneRig rig;
    const auto shop = rig.androidProject();
    rig.addPaths({shop});
    // Android Studio unpacked in the home folder: its launcher notes what it opens.
    const auto opened = rig.dir / "opened.txt";
    const auto launcher = rig.dir / "home" / "android-studio" / "bin" / "studio.sh";
    testing::writeFile(launcher, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + opened.string() + ".part\nmv " +
                                     opened.string() + ".part " + opened.string() + "\n");
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    auto pane = rig.shownPane();
    pane->openInIDE(pane->projects().at(0));
    ASSERT_TRUE(
        testing::waitUntil([&] { return std::filesystem::exists(opened); }, std::chrono::seconds(30)));
    EXPECT_EQ(testing::readFile(opened), shop.string() + "\n");
}

}  // namespace
}  // namespace tolvane
