// The back end's reading and paste permission for a simulator by its UDID,
// on a hosted platform whose device answers accessibility requests, with a
// real privacy database and real processes in front.
#include "simulator/SimulatorPasteAndReading.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "ChildProcess.h"
#include "HostedSimulatorPlatform.h"
#include "PrivacyDatabaseFile.h"
#include "ScriptedAccessibilityDevice.h"
#include "TestSupport.h"
#include "foundation/TolvaneError.h"
#include "private/VirtualAccessibilityTranslation.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/Offload.h"
#include "simulator/SimDevice.h"

namespace tolvane {
namespace {

using priv::XpcValue;
using SimulatorAccessibility::Failure;
using testing::ScriptedAccessibilityDevice;

// The hosted platform with a translator over its devices' answers.
class PasteReadingPlatform final : public testing::HostedSimulatorPlatform {
public:
    explicit PasteReadingPlatform(priv::VirtualAccessibilityTranslation::Options options = {})
        : translation(std::move(options)) {}
    priv::AccessibilityTranslation& accessibilityTranslation() override { return translation; }
    priv::VirtualAccessibilityTranslation translation;
};

const Uuid pasteReadingUdid = *Uuid::parse("0C5A1F3E-6D2B-4E8A-9F17-3B4C5D6E7F80");

// One simulator in the set, its privacy database in its data folder, and an
// app in front whose process id is `frontPid`.
struct PasteReadingSimulator {
    explicit PasteReadingSimulator(std::int32_t frontPid = 812,
                                   priv::VirtualAccessibilityTranslation::Options options = {})
        : platform(std::make_shared<PasteReadingPlatform>(std::move(options))),
          installed(platform),
          device(std::make_shared<ScriptedAccessibilityDevice>(pasteReadingUdid, database.dataFolder().string())) {
        platform->set->add(device);
        app = device->add(std::nullopt, "AXApplication", Rect(0, 0, 393, 852),
                          XpcValue::dictionary({{"AXDescription", XpcValue::string("Tolvane Test")}}));
        device->element(app).pid = frontPid;
        device->add(app, "AXButton", Rect(20, 120, 353, 50),
                    XpcValue::dictionary({{"AXDescription", XpcValue::string("Count")}}));
        device->setFrontmost(app);
    }

    testing::PrivacyDatabase database;
    std::shared_ptr<PasteReadingPlatform> platform;
    priv::ScopedSimulatorPlatform installed;
    std::shared_ptr<ScriptedAccessibilityDevice> device;
    std::uint64_t app = 0;
};

std::string pasteReadingError(const std::function<void()>& body) {
    try {
        body();
    } catch (const TolvaneError& error) {
        return error.message();
    } catch (const Failure& failure) {
        return std::string("Failure ") + failure.what();
    }
    return "no failure";
}

TEST(SimulatorPasteAndReading, ReadsTheAttachedSimulatorOrTheOneWithThatUdid) {
    PasteReadingSimulator simulator;
    auto lowerCase = pasteReadingUdid.string();
    for (auto& c : lowerCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(SimulatorPasteAndReading::readAccessibility(lowerCase, nullptr, SimulatorPlatform::iOS).elements.size(),
              2u);
    // Attached: the UDID is not looked at.
    const auto attached = std::make_shared<SimDevice>(simulator.device);
    EXPECT_EQ(SimulatorPasteAndReading::readAccessibility("not a simulator", attached, SimulatorPlatform::iOS)
                  .elements.size(),
              2u);
    EXPECT_EQ(pasteReadingError([] {
                  SimulatorPasteAndReading::readAccessibility("1B2C3D4E-0000-0000-0000-000000000000", nullptr,
                                                              SimulatorPlatform::iOS);
              }),
              "No simulator 1B2C3D4E-0000-0000-0000-000000000000");
}

TEST(SimulatorPasteAndReading, OnlyAppleTVReadsWithTheFocusEngine) {
    const std::pair<SimulatorPlatform, bool> cases[] = {
        {SimulatorPlatform::iOS, false},
        {SimulatorPlatform::watchOS, false},
        {SimulatorPlatform::tvOS, true},
        {SimulatorPlatform::visionOS, false},
    };
    for (const auto& [platform, focusEngine] : cases) {
        SCOPED_TRACE(static_cast<int>(platform));
        PasteReadingSimulator simulator;
        // A focused element that no child list reaches: only the focus
        // engine adds it.
        testing::ScriptedElement focused;
        focused.pid = 812;
        focused.attributes = XpcValue::dictionary({{"AXDescription", XpcValue::string("Poster")}});
        focused.hitTestable = false;
        const auto id = simulator.device->add(focused);
        simulator.device->element(simulator.app)
            .attributes.set("AXFocusedUIElement",
                            XpcValue::dictionary({{"element", XpcValue::dictionary({{"pid", XpcValue::int64(812)},
                                                                                    {"objectID", XpcValue::uint64(id)}})}}));
        const auto reading = SimulatorPasteAndReading::readAccessibility(pasteReadingUdid.string(), nullptr, platform);
        EXPECT_EQ(reading.elements.size(), focusEngine ? 3u : 2u);
    }
}

TEST(SimulatorPasteAndReading, AnIncompleteInterfaceFailsBeforeTheSimulatorIsLookedFor) {
    priv::VirtualAccessibilityTranslation::Options options;
    options.missing.insert("-[AXPTranslationObject pid]");
    PasteReadingSimulator simulator(812, options);
    EXPECT_EQ(pasteReadingError([] {
                  SimulatorPasteAndReading::readAccessibility("no such simulator", nullptr, SimulatorPlatform::iOS);
              }),
              "Failure unavailable: -[AXPTranslationObject pid] is missing");
    EXPECT_EQ(simulator.device->requests("frontmostApplication"), 0);
}

TEST(SimulatorPasteAndReading, ThePrivacyDatabaseLiesInTheDataFolder) {
    PasteReadingSimulator simulator;
    const auto found = SimulatorPasteAndReading::privacyDatabase(pasteReadingUdid.string(), nullptr);
    EXPECT_EQ(found.file, simulator.database.file());
    EXPECT_EQ(found.device->object(), simulator.device);

    simulator.device->dataPathRaises = priv::PlatformException("NSInternalInconsistencyException", "no data");
    EXPECT_EQ(pasteReadingError([] { SimulatorPasteAndReading::privacyDatabase(pasteReadingUdid.string(), nullptr); }),
              "CoreSimulator didn't say where the simulator keeps its data");

    auto nowhere = std::make_shared<SimDevice>(std::make_shared<ScriptedAccessibilityDevice>(pasteReadingUdid, ""));
    EXPECT_EQ(pasteReadingError([&] { SimulatorPasteAndReading::privacyDatabase("", nowhere); }),
              "CoreSimulator didn't say where the simulator keeps its data");
}

// A real process running from inside an app folder.
struct PasteReadingApp {
    explicit PasteReadingApp(bool withInfo) {
        std::filesystem::create_directories(folder / "Tolvane Test.app");
        std::filesystem::copy_file("/bin/sleep", folder / "Tolvane Test.app/Tolvane Test");
        if (withInfo)
            testing::writeFile(folder / "Tolvane Test.app/Info.plist",
                               R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.vantorel.tolvane.testapp</string></dict></plist>
)");
        process = std::make_unique<testing::ChildProcess>(folder / "Tolvane Test.app/Tolvane Test",
                                                          std::vector<std::string>{"Tolvane Test", "30"},
                                                          folder.path());
    }
    testing::TempDir folder;
    std::unique_ptr<testing::ChildProcess> process;
};

TEST(SimulatorPasteAndReading, TheAppInFrontMayPaste) {
    PasteReadingApp app(true);
    PasteReadingSimulator simulator(app.process->pid());
    EXPECT_EQ(SimulatorPasteAndReading::allowFrontmostPasting(pasteReadingUdid.string(), nullptr),
              "com.vantorel.tolvane.testapp");
    const auto rows = simulator.database.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (testing::AccessRow{"kTCCServicePasteboard", "com.vantorel.tolvane.testapp", 0, 2, 4, 2, 0, -1}));
    // It may already: nothing new.
    EXPECT_EQ(SimulatorPasteAndReading::allowFrontmostPasting(pasteReadingUdid.string(), nullptr), std::nullopt);
}

TEST(SimulatorPasteAndReading, AFrontProcessThatIsNoAppGivesNothingAndLeavesTheDatabaseAlone) {
    PasteReadingApp withoutInfo(false);
    struct Case {
        const char* name;
        std::int32_t pid;
    };
    const Case cases[] = {
        {"the home screen (a program outside any app folder)", static_cast<std::int32_t>(::getpid())},
        {"an app folder without an Info.plist", withoutInfo.process->pid()},
        {"a process that is gone", 999'999'999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PasteReadingSimulator simulator(c.pid);
        // No database at all: opening it would fail.
        std::filesystem::remove(simulator.database.file());
        EXPECT_EQ(SimulatorPasteAndReading::allowFrontmostPasting(pasteReadingUdid.string(), nullptr), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(simulator.database.file()));
    }
}

TEST(SimulatorPasteAndReading, FailuresOfTheFrontQueryAndTheDatabasePassThrough) {
    PasteReadingApp app(true);
    {
        PasteReadingSimulator simulator(app.process->pid());
        simulator.device->setFrontmost(std::nullopt);
        EXPECT_EQ(pasteReadingError([] {
                      SimulatorPasteAndReading::allowFrontmostPasting(pasteReadingUdid.string(), nullptr);
                  }),
                  "Failure noApplication");
    }
    {
        PasteReadingSimulator simulator(app.process->pid());
        std::filesystem::remove(simulator.database.file());
        EXPECT_EQ(pasteReadingError([] {
                      SimulatorPasteAndReading::allowFrontmostPasting(pasteReadingUdid.string(), nullptr);
                  }),
                  "The simulator has no privacy settings yet (TCC.db is missing)");
    }
}

TEST(SimulatorPasteAndReading, ARefusedPasteIsGrantedToTheAppThatAsked) {
    PasteReadingSimulator simulator;
    const std::int64_t second = 1'700'000'000;
    simulator.database.insert({"kTCCServicePasteboard", "com.vantorel.tolvane.testapp", 0, 0, 5, 1, 0, second});
    simulator.database.insert({"kTCCServicePasteboard", "com.example.bystander", 0, 0, 5, 1, 0, second});
    const auto since = std::chrono::system_clock::time_point(std::chrono::seconds(second));
    EXPECT_EQ(SimulatorPasteAndReading::allowRefusedPasting(since, pasteReadingUdid.string(),
                                                            "com.vantorel.tolvane.testapp", nullptr),
              std::vector<std::string>{"com.vantorel.tolvane.testapp"});
    EXPECT_EQ(pasteReadingError([&] {
                  SimulatorPasteAndReading::allowRefusedPasting(since, "1B2C3D4E-0000-0000-0000-000000000000",
                                                                "com.vantorel.tolvane.testapp", nullptr);
              }),
              "No simulator 1B2C3D4E-0000-0000-0000-000000000000");
}

TEST(SimulatorPasteAndReading, TheBackEndReadsAndGrantsDetachedByUdid) {
    PasteReadingApp app(true);
    PasteReadingSimulator simulator(app.process->pid());
    testing::ScriptedElement focused;
    focused.pid = app.process->pid();
    focused.hitTestable = false;
    const auto id = simulator.device->add(focused);
    simulator.device->element(simulator.app)
        .attributes.set("AXFocusedUIElement",
                        XpcValue::dictionary({{"element", XpcValue::dictionary({{"pid", XpcValue::int64(app.process->pid())},
                                                                                {"objectID", XpcValue::uint64(id)}})}}));
    auto television = CoreSimulatorBackend::make(SimulatorPlatform::tvOS);
    EXPECT_EQ(television->readAccessibility(pasteReadingUdid.string()).elements.size(), 3u);
    auto phone = CoreSimulatorBackend::make(SimulatorPlatform::iOS);
    EXPECT_EQ(phone->readAccessibility(pasteReadingUdid.string()).elements.size(), 2u);
    EXPECT_EQ(phone->allowFrontmostPasting(pasteReadingUdid.string()), "com.vantorel.tolvane.testapp");
    EXPECT_EQ(phone->allowRefusedPasting(std::chrono::system_clock::now(), pasteReadingUdid.string(),
                                         "com.vantorel.tolvane.testapp"),
              std::vector<std::string>{});
}

TEST(SimulatorPasteAndReading, TheAttachedBackEndAsksItsOwnSimulator) {
    auto platform = std::make_shared<PasteReadingPlatform>();
    priv::ScopedSimulatorPlatform installed(platform);
    auto hosted = platform->addDevice();
    auto display = platform->addDisplay(*hosted, 8, 16, 0, 1);
    std::static_pointer_cast<testing::HostedSurface>(display->surface())->setPixel(7, 15, 0xFFFFFFFF);
    auto backend = CoreSimulatorBackend::make(SimulatorPlatform::iOS);
    backend->attach(hosted->udid().string(), SimulatorScreenEvents{});
    // The hosted simulator names no app in front; the UDID given is not
    // looked for.
    EXPECT_EQ(pasteReadingError([&] { backend->readAccessibility("0000"); }), "Failure noApplication");
    backend->stop();
    offload([] {});  // the release has reached the platform
    EXPECT_EQ(pasteReadingError([&] { backend->readAccessibility("0000"); }), "No simulator 0000");
}

}  // namespace
}  // namespace tolvane
