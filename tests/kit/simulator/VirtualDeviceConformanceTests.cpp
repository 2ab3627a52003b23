// One suite of what the simulator back end does with a virtual iPhone (and
// a foldable), run on both simulator platforms: over the device's real
// socket with a device the stand-in xcrun booted, and with the device's core
// hosted in the test process by the hosted platform. The back end attaches,
// input goes as HID messages, readings come through the accessibility
// reader, turns through the workspace port and display information from its
// own service.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "ChildProcess.h"
#include "kit/simulator/BackendLog.h"
#include "kit/simulator/BootedVirtualSimulator.h"
#include "HostedVirtualDevice.h"
#include "StandInSimulators.h"
#include "TestSupport.h"
#include "private/VirtualAccessibilityTranslation.h"
#include "private/VirtualPlatform.h"
#include "simdevice/SimulatorTies.h"
#include "simulator/CoreSimulator.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/Offload.h"
#include "simulator/SimDevice.h"
#include "simulator/SimDisplay.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulator/SimulatorDisplayInfo.h"
#include "simulator/SimulatorPose.h"
#include "simulator/SimulatorPoseConnection.h"
#include "simulator/SimulatorRotation.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using testing::BackendLog;
using testing::StandInSimulators;

constexpr const char* testApp = "com.vantorel.tolvane.testapp";
// Keyboard-page usages of a US keyboard.
constexpr std::uint32_t usageA = 0x04, usageBackspace = 0x2A, usageH = 0x0B, usageI = 0x0C, usageV = 0x19, usageLeftShift = 0xE1,
                        usageLeftCommand = 0xE3;
// The status bar's height in points: its clock may redraw on its own.
constexpr double statusBarPoints = 54;

// Virtual devices on one of the platforms, installed as the process's.
class VirtualDevices {
public:
    virtual ~VirtualDevices() = default;
    // A booted iPhone, or a foldable iPhone: its UDID.
    virtual std::string boot(bool foldable) = 0;
    // The device shuts down under whoever uses it.
    virtual void shutDown(const std::string& udid) = 0;
    // The device's runtime folder (its pasteboard lies there).
    virtual std::filesystem::path runtime(const std::string& udid) const = 0;
};

// Devices the stand-in boots, reached over their sockets.
class SocketDevices final : public VirtualDevices {
public:
    ~SocketDevices() override {
        try {
            sims_.run({"simctl", "shutdown", "all"});
        } catch (const std::exception&) {
        }
    }
    std::string boot(bool foldable) override {
        auto udid = sims_.create("Conformance", foldable ? "com.apple.CoreSimulator.SimDeviceType.iPhone-Duo"
                                                         : StandInSimulators::iPhone);
        sims_.boot(udid);
        return udid;
    }
    void shutDown(const std::string& udid) override { sims_.shutdown(udid); }
    std::filesystem::path runtime(const std::string& udid) const override {
        return sims_.home() / "devices" / udid / "runtime";
    }

private:
    StandInSimulators sims_;
    priv::ScopedSimulatorPlatform installed_{std::make_shared<priv::VirtualPlatform>(sims_.home())};
};

// Device cores hosted in the test, tied to folders of their own as a booted
// device is to its simulator. A home-screen icon starts the app as a process
// from inside its app folder, as the stand-in's launch does.
class HostedDevices final : public VirtualDevices {
public:
    HostedDevices() { platform_->translation = std::make_shared<priv::VirtualAccessibilityTranslation>(); }

    std::string boot(bool foldable) override {
        auto hosted = std::make_unique<Hosted>();
        const auto& folder = hosted->folder.path();
        simdevice::DeviceOptions options;
        options.udid = Uuid::random().string();
        options.name = "Conformance";
        options.productType = foldable ? "iPhone19,4" : "iPhone18,1";
        options.dataPath = folder / "data";
        options.runtimePath = folder / "runtime";
        std::filesystem::create_directories(options.dataPath);
        std::filesystem::create_directories(options.runtimePath);
        std::filesystem::permissions(options.runtimePath, std::filesystem::perms::owner_all);
        const auto app = folder / "Apps" / "Tolvane Test.app";
        std::filesystem::create_directories(app);
        std::filesystem::copy_file("/bin/sleep", app / "Tolvane Test");
        testing::writeFile(app / "Info.plist", std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)") + testApp + R"(</string></dict></plist>
)");

        hosted->device = std::make_shared<testing::HostedVirtualDevice>(options);
        platform_->addDevice(hosted->device, hosted->device);
        hosted->ties = std::make_unique<simdevice::SimulatorTies>(
            hosted->device->core(),
            simdevice::SimulatorTies::Places{options.udid, options.runtimePath, folder, options.dataPath, {}});
        auto* core = &hosted->device->core();
        auto* held = hosted.get();
        core->setLaunchHook([core, held, app](const std::string& bundleID) {
            auto process = std::make_unique<testing::ChildProcess>(
                app / "Tolvane Test", std::vector<std::string>{"Tolvane Test", "600"}, held->folder.path());
            core->launchApp(bundleID, process->pid());
            std::lock_guard guard(held->mutex);
            held->apps.push_back(std::move(process));
        });
        const auto udid = options.udid;
        hosted_.push_back(std::move(hosted));
        return udid;
    }

    void shutDown(const std::string& udid) override {
        find(udid).device->shutDown();
        platform_->set->post(priv::XpcValue::dictionary(
            {{"notification", priv::XpcValue::string("device_state")}, {"device", priv::XpcValue::string(udid)}}));
    }

    std::filesystem::path runtime(const std::string& udid) const override {
        return find(udid).device->core().options().runtimePath;
    }

private:
    struct Hosted {
        testing::TempDir folder;
        std::shared_ptr<testing::HostedVirtualDevice> device;
        std::mutex mutex;
        std::vector<std::unique_ptr<testing::ChildProcess>> apps;
        // First to go: the device's hooks go back to their own.
        std::unique_ptr<simdevice::SimulatorTies> ties;
    };
    const Hosted& find(const std::string& udid) const {
        for (const auto& each : hosted_)
            if (each->device->udid().string() == udid) return *each;
        throw std::runtime_error("no hosted device " + udid);
    }

    std::shared_ptr<testing::HostedSimulatorPlatform> platform_ = std::make_shared<testing::HostedSimulatorPlatform>();
    priv::ScopedSimulatorPlatform installed_{platform_};
    std::vector<std::unique_ptr<Hosted>> hosted_;
};

// The pixels of a picture under a rectangle of points.
std::vector<std::uint32_t> pixelsUnder(const PixelBuffer& picture, const Rect& points, double scale) {
    std::vector<std::uint32_t> pixels;
    const int top = std::max(0, static_cast<int>(points.minY() * scale));
    const int bottom = std::min(picture.height, static_cast<int>(points.maxY() * scale));
    const int left = std::max(0, static_cast<int>(points.minX() * scale));
    const int right = std::min(picture.width, static_cast<int>(points.maxX() * scale));
    for (int y = top; y < bottom; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(picture.row(y));
        pixels.insert(pixels.end(), row + left, row + right);
    }
    return pixels;
}

struct PlatformKind {
    const char* name;
    std::function<std::unique_ptr<VirtualDevices>()> make;
};
void PrintTo(const PlatformKind& kind, std::ostream* out) { *out << kind.name; }

class VirtualDeviceConformance : public ::testing::TestWithParam<PlatformKind> {
protected:
    std::unique_ptr<VirtualDevices> devices = GetParam().make();
    std::string udid;
    std::shared_ptr<SimDevice> device;
    std::shared_ptr<CoreSimulatorBackend> backend = CoreSimulatorBackend::make(SimulatorPlatform::iOS);
    BackendLog log;
    int attachedTurns = -1;
    double scale = 0;  // pixels per point
    Size pixels;       // the display's, unturned

    // Boots a device and attaches the back end to it.
    void start(bool foldable = false) {
        udid = devices->boot(foldable);
        device = CoreSimulator::device(udid);
        attachedTurns = backend->attach(udid, log.events());
        backend->connectInput();
        scale = SimulatorDisplayInfo::read(*device).pointScale.value_or(0);
        ASSERT_GT(scale, 0);
        const auto first = log.latest();
        ASSERT_NE(first, nullptr);
        pixels = Size{double(first->width), double(first->height)};
    }
    // The devices go only after the back end's release has reached them
    // on CoreSimulator's queue.
    void TearDown() override {
        backend->stop();
        offload([] {});
    }

    // A connection to a service of the device, made with the platform's
    // message functions; its events are kept in `events`.
    std::shared_ptr<priv::XpcConnection> connectTo(const std::string& service) {
        const auto port = device->object()->lookup(service, nullptr);
        const auto* functions = priv::simulatorPlatform()->xpcSimFunctions();
        if (port == 0 || !functions) return nullptr;
        auto connection = functions->connectionCreateFromEndpoint(functions->endpointCreateMachPort4Sim(port, 0));
        if (!connection) return nullptr;
        connection->setTargetQueue(replies);
        connection->setEventHandler([this](priv::XpcEvent event, const priv::XpcValue&) {
            std::lock_guard guard(eventsMutex);
            events.push_back(event);
        });
        connection->resume();
        return connection;
    }
    std::vector<priv::XpcEvent> connectionEvents() {
        std::lock_guard guard(eventsMutex);
        return events;
    }

    std::shared_ptr<DispatchQueue> replies = std::make_shared<DispatchQueue>("tolvane.test.conformance");
    std::mutex eventsMutex;
    std::vector<priv::XpcEvent> events;

    SimulatorAccessibility::Reading reading() { return backend->readAccessibility(udid); }
    // The first element with this identifier, else this label.
    std::optional<SimulatorAccessibility::Element> element(const std::string& name) {
        return testing::findElement([&] { return reading(); }, name);
    }

    // A touch at a point of the upright screen, as fractions of its size.
    void touch(std::uint8_t eventType, Point points) {
        SimulatorHIDEvent::Digitizer digitizer;
        digitizer.x = points.x * scale / pixels.width;
        digitizer.y = points.y * scale / pixels.height;
        digitizer.eventType = eventType;
        backend->send({digitizer});
    }
    void tap(Point points) {
        touch(0, points);
        touch(2, points);
    }
    void key(std::uint32_t usage, bool down) { backend->send({SimulatorHIDEvent::Keyboard{usage, down}}); }
    void type(std::uint32_t usage) {
        key(usage, true);
        key(usage, false);
    }

    // Brings the test app to the front with a tap on its home-screen icon.
    void openTestApp() {
        const auto icon = element("Tolvane Test");
        ASSERT_TRUE(icon && icon->frame);
        tap(icon->frame->center());
        ASSERT_TRUE(testing::waitUntil([&] { return element("counter").has_value(); }, 10s));
    }
    // Gives the name field the focus.
    void focusNameField() {
        const auto field = element("name");
        ASSERT_TRUE(field && field->frame);
        tap(field->frame->center());
        ASSERT_TRUE(testing::waitUntil([&] {
            auto focused = element("name");
            return focused && focused->isFocused;
        }, 10s));
    }
    std::string nameFieldValue() {
        auto field = element("name");
        return field ? field->value.value_or("") : "(no field)";
    }

    // Waits for the next picture that shows anything new against `before`
    // (pictures of what was drawn already may still be on their way): it
    // must differ under `changed`, and nowhere else but in the status bar,
    // whose clock redraws by itself.
    ::testing::AssertionResult nextPictureChanges(const PixelBuffer& before, const Rect& changed) {
        const Rect below(0, statusBarPoints, before.width / scale, before.height / scale - statusBarPoints);
        const auto was = pixelsUnder(before, changed, scale);
        for (;;) {
            auto next = log.nextFrame();
            if (!next) return ::testing::AssertionFailure() << "no picture came";
            if (pixelsUnder(*next, changed, scale) != was) return ::testing::AssertionSuccess();
            if (pixelsUnder(*next, below, scale) != pixelsUnder(before, below, scale))
                return ::testing::AssertionFailure() << "a picture changed elsewhere first";
        }
    }
};

TEST_P(VirtualDeviceConformance, AttachingGivesTheDisplaysPicturesAndItsQuarterTurns) {
    start();
    EXPECT_EQ(attachedTurns, 0);
    const auto displays = device->displays(false);
    ASSERT_FALSE(displays.empty());
    const auto properties = displays.front()->readScreenProperties();
    ASSERT_TRUE(properties);
    EXPECT_EQ(pixels.width, properties->pixelWidth);
    EXPECT_EQ(pixels.height, properties->pixelHeight);
    // A picture of the home screen: not one colour all over.
    const auto first = log.latest();
    ASSERT_NE(first, nullptr);
    const auto all = pixelsUnder(*first, Rect(0, 0, pixels.width / scale, pixels.height / scale), scale);
    EXPECT_NE(std::count(all.begin(), all.end(), all.front()), static_cast<std::ptrdiff_t>(all.size()));
}

TEST_P(VirtualDeviceConformance, DisplayInformationSaysTheActiveDisplayItsScaleAndTurns) {
    start();
    const auto upright = SimulatorDisplayInfo::read(*device);
    EXPECT_EQ(upright.quarterTurns, 0);
    ASSERT_TRUE(upright.pointScale.has_value());
    EXPECT_GT(*upright.pointScale, 1);
    EXPECT_TRUE(upright.activeDisplayID.has_value());
    EXPECT_EQ(upright.zoomedPoints, std::nullopt);
}

TEST_P(VirtualDeviceConformance, ATapOnTheCounterShowsInTheNextPictureAndInTheReading) {
    start();
    openTestApp();
    const auto counter = element("counter");
    ASSERT_TRUE(counter && counter->frame);
    EXPECT_EQ(counter->value, "0");
    EXPECT_EQ(counter->role, "AXButton");

    const auto before = log.latest();
    ASSERT_NE(before, nullptr);
    log.forgetFrames();
    tap(counter->frame->center());
    EXPECT_TRUE(nextPictureChanges(*before, *counter->frame));
    EXPECT_TRUE(testing::waitUntil([&] {
        const auto now = element("counter");
        return now && now->value == "1";
    }, 10s));
}

TEST_P(VirtualDeviceConformance, TypingIntoTheNameFieldWithTheKeyboardsMessages) {
    start();
    openTestApp();
    EXPECT_EQ(nameFieldValue(), "");
    focusNameField();

    key(usageLeftShift, true);
    type(usageH);
    key(usageLeftShift, false);
    type(usageI);
    EXPECT_TRUE(testing::waitUntil([&] { return nameFieldValue() == "Hi"; }, 10s)) << nameFieldValue();

    // Command-A selects the text: a key replaces it, Backspace empties it.
    auto selectAll = [&] {
        key(usageLeftCommand, true);
        type(usageA);
        key(usageLeftCommand, false);
    };
    selectAll();
    type(usageH);
    EXPECT_TRUE(testing::waitUntil([&] { return nameFieldValue() == "h"; }, 10s)) << nameFieldValue();
    type(usageI);
    selectAll();
    type(usageBackspace);
    EXPECT_TRUE(testing::waitUntil([&] { return nameFieldValue() == ""; }, 10s)) << nameFieldValue();
}

TEST_P(VirtualDeviceConformance, TurnsThroughTheWorkspacePortReachTheBackEndAndTheDisplayInformation) {
    start();
    struct Case {
        DeviceOrientation orientation;
        int turns;
    };
    const std::vector<Case> cases{
        {DeviceOrientation::landscapeRight, 1},
        {DeviceOrientation::landscapeLeft, 3},
        {DeviceOrientation::portraitUpsideDown, 2},
        {DeviceOrientation::portrait, 0},
    };
    for (const auto& c : cases) {
        rotate(*device, c.orientation);
        EXPECT_TRUE(log.waitForTurns(c.turns)) << c.turns;
        EXPECT_EQ(SimulatorDisplayInfo::read(*device).quarterTurns, c.turns);
    }
    EXPECT_EQ(log.turns(), (std::vector<int>{1, 3, 2, 0}));
}

TEST_P(VirtualDeviceConformance, TheAppInFrontMayPasteOnceThePermissionIsWritten) {
    start();
    openTestApp();
    focusNameField();
    testing::writeFile(devices->runtime(udid) / "pasteboard", "Hello");
    auto paste = [&] {
        key(usageLeftCommand, true);
        type(usageV);
        key(usageLeftCommand, false);
    };
    // Refused: only the key typed after it shows.
    paste();
    type(usageI);
    EXPECT_TRUE(testing::waitUntil([&] { return nameFieldValue() == "i"; }, 10s)) << nameFieldValue();

    EXPECT_EQ(backend->allowFrontmostPasting(udid), testApp);
    // It may already: nothing new.
    EXPECT_EQ(backend->allowFrontmostPasting(udid), std::nullopt);
    paste();
    EXPECT_TRUE(testing::waitUntil([&] { return nameFieldValue() == "iHello"; }, 10s)) << nameFieldValue();
}

TEST_P(VirtualDeviceConformance, AFoldablesReadingFollowsThePanelInUse) {
    start(true);
    EXPECT_TRUE(backend->showsInner());
    // A reading that a loaded machine lets time out, or that the service
    // answers too late, gives no size: ask again.
    auto screenPoints = [&] {
        try {
            const auto elements = reading().elements;
            return elements.empty() || !elements.front().frame ? Size{} : elements.front().frame->size;
        } catch (const SimulatorAccessibility::Failure&) {
            return Size{};
        }
    };
    Size inner;
    EXPECT_TRUE(testing::waitUntil([&] {
        inner = screenPoints();
        return inner != Size{};
    }, 10s));
    EXPECT_EQ(inner, (Size{2007 / scale, 2853 / scale}));

    const auto pose = SimulatorPoseConnection::open(*device);
    sendPoseMessages(*pose->connection, {hingePoseMessage(0)});
    Size cover;
    EXPECT_TRUE(testing::waitUntil([&] {
        cover = screenPoints();
        return cover != inner && cover != Size{};
    }, 10s));
    EXPECT_EQ(cover, (Size{1398 / scale, 2034 / scale}));
    EXPECT_TRUE(testing::waitUntil([&] { return !backend->showsInner(); }, 10s));
}

TEST_P(VirtualDeviceConformance, ASimulatorThatShutsDownUnderTheBackEndEndsItAndItsConnections) {
    start();
    const auto connection = connectTo(SimulatorDisplayInfo::service);
    ASSERT_NE(connection, nullptr);
    devices->shutDown(udid);
    const auto ended = log.waitForEnd();
    ASSERT_FALSE(ended.empty());
    for (const auto& why : ended) EXPECT_EQ(why, "The simulator shut down");
    EXPECT_TRUE(testing::waitUntil([&] { return !connectionEvents().empty(); }, 10s));
    EXPECT_EQ(connectionEvents(), std::vector<priv::XpcEvent>{priv::XpcEvent::connectionInvalid});
}

TEST_P(VirtualDeviceConformance, LookUpsAndRequestsTheDeviceRefusesFailWithItsReasons) {
    start();
    std::optional<std::string> error;
    EXPECT_EQ(device->object()->lookup("com.example.nothing", &error), 0u);
    EXPECT_EQ(error, "no service named com.example.nothing is registered");

    // A request the service can't read is interrupted with the service's
    // reason, and the connection serves on.
    const auto connection = connectTo(SimulatorDisplayInfo::service);
    ASSERT_NE(connection, nullptr);
    auto ask = [&](const priv::XpcValue& request) {
        auto answer = std::make_shared<std::promise<std::pair<priv::XpcEvent, priv::XpcValue>>>();
        auto answered = answer->get_future();
        connection->sendWithReply(request, replies, [answer](priv::XpcEvent event, const priv::XpcValue& value) {
            answer->set_value({event, value});
        });
        EXPECT_EQ(answered.wait_for(10s), std::future_status::ready);
        return answered.get();
    };
    const auto refused = ask(priv::XpcValue::dictionary());
    EXPECT_EQ(refused.first, priv::XpcEvent::connectionInterrupted);
    const auto* why = refused.second[priv::xpcErrorDescriptionKey].asString();
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(*why, "no \"CoreDevice.actionIdentifier\"");
    const auto served = ask(displayInfoRequest(udid));
    EXPECT_EQ(served.first, priv::XpcEvent::message);
    EXPECT_NE(served.second.find("CoreDevice.output"), nullptr);
    EXPECT_TRUE(connectionEvents().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, VirtualDeviceConformance,
    ::testing::Values(PlatformKind{"OverTheSocket", [] { return std::unique_ptr<VirtualDevices>(new SocketDevices); }},
                      PlatformKind{"HostedInTheTest",
                                   [] { return std::unique_ptr<VirtualDevices>(new HostedDevices); }}),
    [](const ::testing::TestParamInfo<PlatformKind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane
