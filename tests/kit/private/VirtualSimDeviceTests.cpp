#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "FakeDevicePeer.h"
#include "TestSupport.h"
#include "private/FramebufferLayout.h"
#include "private/VirtualDisplay.h"
#include "private/VirtualLegacyHID.h"
#include "private/VirtualPlatform.h"
#include "private/VirtualSimDevice.h"
#include "private/VirtualSurface.h"
#include "Deadlines.h"

namespace tolvane::priv {
namespace {

using testing::FakeDevicePeer;
using Answer = FakeDevicePeer::Answer;
namespace vd = virtualdevice;
namespace fb = framebuffer;

// A framebuffer as the device makes one: the header, then two pictures;
// the front one is filled with `front`, the other with `back`.
struct FramebufferFields {
    std::uint32_t magic = fb::magic;
    std::uint32_t width = 4, height = 3, bytesPerRow = 64;
    std::uint32_t slots = fb::slotCount;
    std::uint64_t secondSlotOffset = 0;  // 0: right after the first
    std::uint64_t sequence = 6;
    std::uint32_t frontSlot = 1;
};

SharedFd makeFramebuffer(const FramebufferFields& f, std::uint8_t front = 0xAB, std::uint8_t back = 0x11) {
    const std::size_t picture = std::size_t(f.bytesPerRow) * f.height;
    const std::size_t size = fb::headerBytes + 2 * picture;
    SharedFd memory(::memfd_create("test-framebuffer", MFD_CLOEXEC));
    if (::ftruncate(memory.get(), static_cast<off_t>(size)) != 0) throw std::runtime_error("ftruncate");
    auto* base = static_cast<std::uint8_t*>(
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.get(), 0));
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(base + at, &v, 4); };
    auto put64 = [&](std::size_t at, std::uint64_t v) { std::memcpy(base + at, &v, 8); };
    put32(fb::magicAt, f.magic);
    put32(fb::versionAt, fb::version);
    put32(fb::headerSizeAt, fb::headerBytes);
    put32(fb::pixelFormatAt, pixelFormatBGRA);
    put32(fb::widthAt, f.width);
    put32(fb::heightAt, f.height);
    put32(fb::bytesPerRowAt, f.bytesPerRow);
    put32(fb::bytesPerElementAt, 4);
    put32(fb::slotCountAt, f.slots);
    put32(fb::screenIDAt, 9);
    put64(fb::sequenceAt, f.sequence);
    put32(fb::frontSlotAt, f.frontSlot);
    put64(fb::slotOffsetsAt, fb::headerBytes);
    put64(fb::slotOffsetsAt + 8, f.secondSlotOffset ? f.secondSlotOffset : fb::headerBytes + picture);
    std::memset(base + fb::headerBytes, f.frontSlot == 0 ? front : back, picture);
    std::memset(base + fb::headerBytes + picture, f.frontSlot == 1 ? front : back, picture);
    ::munmap(base, size);
    return memory;
}

XpcValue propertiesValue(std::uint64_t orientation) {
    return XpcValue::dictionary({{vd::uiOrientationKey, XpcValue::uint64(orientation)},
                                 {vd::pixelWidthKey, XpcValue::real(1206)},
                                 {vd::pixelHeightKey, XpcValue::real(2622)},
                                 {vd::dotPitchKey, XpcValue::real(0.0215)},
                                 {vd::screenIDKey, XpcValue::uint64(1)}});
}

class VirtualSimDeviceTest : public ::testing::Test {
  protected:
    testing::TempDir root;
    Uuid udid = *Uuid::parse("5A1B2C3D-0000-4000-8000-00000000ABCD");
    std::filesystem::path folder = root / "devices" / udid.string();
    FakeDevicePeer peer{folder / "runtime"};
    std::shared_ptr<VirtualSimDevice> device = std::make_shared<VirtualSimDevice>(folder, udid);
    VirtualPlatform platform{root.path()};
    std::shared_ptr<DispatchQueue> queue = std::make_shared<DispatchQueue>("tolvane.test.device");

    std::mutex mutex;
    std::vector<XpcValue> deviceRequests;
    Answer (*framebufferAnswer)(const XpcValue&) = nullptr;

    void SetUp() override {
        peer.offer(vd::lookupService, [](const XpcValue& request) {
            const auto* name = request[vd::nameKey].asString();
            if (name && *name == "com.example.known") {
                return Answer{Answer::Kind::reply,
                              XpcValue::dictionary({{vd::portKey, XpcValue::uint64(41)}})};
            }
            return Answer{
                Answer::Kind::reply,
                XpcValue::dictionary({{vd::portKey, XpcValue::uint64(0)},
                                      {vd::descriptionKey, XpcValue::string("No service named it")}})};
        });
        peer.offer("com.example.known", [](const XpcValue& request) {
            return Answer{Answer::Kind::reply, request};
        });
        peer.offer(vd::deviceService, [this](const XpcValue& request) { return deviceAnswer(request); });
    }

    Answer deviceAnswer(const XpcValue& request) {
        {
            std::lock_guard guard(mutex);
            deviceRequests.push_back(request);
        }
        const auto* name = request[vd::requestKey].asString();
        if (!name) return Answer{Answer::Kind::error};
        if (*name == vd::ioPortsRequest) {
            auto port = [](std::uint64_t display, std::uint64_t displayClass, bool surface, bool callbacks) {
                return XpcValue::dictionary({{vd::displayKey, XpcValue::uint64(display)},
                                             {vd::classKey, XpcValue::uint64(displayClass)},
                                             {vd::framebufferKey, XpcValue::boolean(surface)},
                                             {vd::callbacksKey, XpcValue::boolean(callbacks)}});
            };
            return Answer{
                Answer::Kind::reply,
                XpcValue::dictionary({{vd::portsKey, XpcValue::array({XpcValue(), port(1, 0, true, true),
                                                                      port(2, 1, true, false)})}})};
        }
        if (*name == vd::screenPropertiesRequest) {
            if (request[vd::displayKey].asUint64() == 2u) return Answer{};
            return Answer{Answer::Kind::reply,
                          XpcValue::dictionary({{vd::propertiesKey, propertiesValue(3)}})};
        }
        if (*name == vd::framebufferRequest) {
            if (framebufferAnswer) return framebufferAnswer(request);
            return Answer{Answer::Kind::reply,
                          XpcValue::dictionary({{vd::surfaceKey, XpcValue::fd(makeFramebuffer({}))}})};
        }
        if (*name == vd::registerScreenCallbacksRequest && request[vd::displayKey].asUint64() == 7u) {
            return Answer{Answer::Kind::error,
                          XpcValue::dictionary({{vd::errorKey, XpcValue::string(vd::notFoundError)}})};
        }
        return Answer{};
    }

    std::shared_ptr<DisplayDescriptor> mainDisplay() {
        auto ports = device->ioPorts();
        if (!ports || ports->size() < 2) throw std::runtime_error("no ports");
        return (*ports)[1];
    }
};

TEST_F(VirtualSimDeviceTest, ALookUpGivesAPortThatConnectsToTheService) {
    std::optional<std::string> error;
    const auto port = device->lookup("com.example.known", &error);
    ASSERT_NE(port, 0u);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(device->lookup("com.example.unknown", &error), 0u);
    EXPECT_EQ(error, "No service named it");

    const auto* xpc = platform.xpcSimFunctions();
    auto endpoint = xpc->endpointCreateMachPort4Sim(port, 0);
    ASSERT_NE(endpoint, nullptr);
    auto connection = xpc->connectionCreateFromEndpoint(endpoint);
    ASSERT_NE(connection, nullptr);
    xpc->connectionEnableSim2Host4Sim(*connection);
    connection->setTargetQueue(queue);
    connection->setEventHandler([](XpcEvent, const XpcValue&) {});
    connection->resume();
    std::promise<XpcValue> reply;
    connection->sendWithReply(XpcValue::string("ping"), queue,
                              [&](XpcEvent, const XpcValue& value) { reply.set_value(value); });
    auto answered = reply.get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(answered.get(), XpcValue::string("ping"));

    // A port given back leads nowhere.
    platform.machPorts().deallocate(port);
    EXPECT_EQ(xpc->endpointCreateMachPort4Sim(port, 0), nullptr);
}

TEST_F(VirtualSimDeviceTest, AShutDownDeviceOffersNothing) {
    auto gone = std::make_shared<VirtualSimDevice>(root / "devices" / "elsewhere", udid);
    std::optional<std::string> error;
    EXPECT_EQ(gone->lookup("com.example.known", &error), 0u);
    EXPECT_EQ(error, "the simulator isn't running (Couldn't open " +
                         (root / "devices" / "elsewhere" / "runtime").string() +
                         " (No such file or directory))");
    EXPECT_EQ(gone->ioPorts(), std::nullopt);
    std::promise<std::optional<XpcValue>> answer;
    gone->sendAccessibilityRequest(XpcValue::dictionary(), queue, [&](std::optional<XpcValue> value) {
        answer.set_value(std::move(value));
    });
    auto answered = answer.get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(answered.get(), std::nullopt);
    EXPECT_EQ(platform.simulatorKit().createLegacyHIDClient(*gone), nullptr);
}

TEST_F(VirtualSimDeviceTest, PortsCarryTheirDisplaysClassesAndProperties) {
    auto ports = device->ioPorts();
    ASSERT_TRUE(ports);
    ASSERT_EQ(ports->size(), 3u);
    EXPECT_EQ((*ports)[0], nullptr);
    auto& main = (*ports)[1];
    auto& other = (*ports)[2];
    EXPECT_EQ(main->displayClass(), 0u);
    EXPECT_TRUE(main->respondsToFramebufferSurface() && main->respondsToScreenCallbacks());
    EXPECT_EQ(other->displayClass(), 1u);
    EXPECT_FALSE(other->respondsToScreenCallbacks());
    auto properties = main->screenProperties();
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->uiOrientation, 3u);
    EXPECT_EQ(properties->pixelWidth, 1206);
    EXPECT_EQ(properties->pixelHeight, 2622);
    EXPECT_DOUBLE_EQ(properties->dotPitch, 0.0215);
    EXPECT_EQ(properties->screenID, 1u);
    EXPECT_EQ(other->screenProperties(), std::nullopt);  // the device gave none
}

TEST_F(VirtualSimDeviceTest, TheFramebufferIsMappedAndItsFrontPictureRead) {
    auto surface = mainDisplay()->framebufferSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->width(), 4);
    EXPECT_EQ(surface->height(), 3);
    EXPECT_EQ(surface->bytesPerRow(), 64u);
    EXPECT_EQ(surface->bytesPerElement(), 4);
    EXPECT_EQ(surface->pixelFormat(), pixelFormatBGRA);
    EXPECT_EQ(surface->seed(), 6u);
    const auto* pixels = surface->lockReadOnly();
    for (std::size_t i = 0; i < 64 * 3; ++i) ASSERT_EQ(pixels[i], 0xAB) << i;
    surface->unlockReadOnly();
}

TEST(VirtualSurfaces, OnlyASoundFramebufferIsMapped) {
    struct Case {
        const char* name;
        FramebufferFields fields;
    };
    const std::vector<Case> cases{
        {"other magic", {.magic = 0x12345678}},
        {"no width", {.width = 0}},
        {"no height", {.height = 0}},
        {"rows shorter than the width", {.width = 17, .bytesPerRow = 64}},
        {"three slots", {.slots = 3}},
        {"a slot past the end", {.secondSlotOffset = 1 << 20}},
        {"a slot over the header", {.secondSlotOffset = 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(VirtualSurface::map(makeFramebuffer(c.fields)), nullptr) << c.name;
    EXPECT_EQ(VirtualSurface::map(SharedFd()), nullptr);
    EXPECT_NE(VirtualSurface::map(makeFramebuffer({})), nullptr);
    // The front slot decides which picture is read.
    auto first = VirtualSurface::map(makeFramebuffer({.frontSlot = 0}, 0x22, 0x33));
    EXPECT_EQ(first->lockReadOnly()[0], 0x22);
}

// What the screen callbacks were given, in order.
class ScreenLog {
  public:
    void add(std::string what) {
        std::lock_guard guard(mutex_);
        entries_.push_back(std::move(what) + "@" + DispatchQueue::currentLabel());
        changed_.notify_all();
    }
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock guard(mutex_);
        changed_.wait_for(guard, std::chrono::seconds(60), [&] { return entries_.size() >= count; });
        return entries_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

TEST_F(VirtualSimDeviceTest, ScreenCallbacksArriveOnTheirQueueUntilUnregistered) {
    auto display = mainDisplay();
    ScreenLog log, other;
    auto uuid = Uuid::random(), otherUuid = Uuid::random();
    auto watch = [&](const Uuid& id, ScreenLog& into) {
        display->registerScreenCallbacks(
            id, queue, [&into] { into.add("frame"); },
            [&into](std::shared_ptr<Surface> surface) {
                into.add(surface ? "surface " + std::to_string(surface->width()) : "no surface");
            },
            [&into](std::optional<ScreenProperties> p) {
                into.add(p ? "properties " + std::to_string(p->uiOrientation) : "no properties");
            });
    };
    watch(uuid, log);
    watch(otherUuid, other);
    auto event = [&](const char* kind, const Uuid& id,
                     std::optional<std::pair<const char*, XpcValue>> extra = {}) {
        auto value = XpcValue::dictionary({{vd::eventKey, XpcValue::string(kind)},
                                           {vd::displayKey, XpcValue::uint64(1)},
                                           {vd::uuidKey, XpcValue::string(id.string())}});
        if (extra) value.set(extra->first, extra->second);
        peer.sendEvent(vd::deviceService, value);
    };
    event("frame", uuid);
    event("surfaces", uuid, std::pair{vd::surfaceKey, XpcValue::fd(makeFramebuffer({.width = 8}))});
    event("surfaces", uuid, std::pair{vd::surfaceKey, XpcValue::fd(makeFramebuffer({.magic = 1}))});
    event("properties", uuid, std::pair{vd::propertiesKey, propertiesValue(4)});
    event("properties", uuid);
    // Each registration first hears of the display's current surface.
    EXPECT_EQ(log.waitFor(6), (std::vector<std::string>{"surface 4@tolvane.test.device", "frame@tolvane.test.device",
                                                         "surface 8@tolvane.test.device",
                                                         "no surface@tolvane.test.device",
                                                         "properties 4@tolvane.test.device",
                                                         "no properties@tolvane.test.device"}));

    display->unregisterScreenCallbacks(uuid);
    event("frame", uuid);
    event("frame", otherUuid);
    EXPECT_EQ(other.waitFor(2),
              (std::vector<std::string>{"surface 4@tolvane.test.device", "frame@tolvane.test.device"}));
    queue->sync([] {});
    EXPECT_EQ(log.waitFor(6).size(), 6u);

    std::lock_guard guard(mutex);
    const auto registered =
        std::count_if(deviceRequests.begin(), deviceRequests.end(), [](const XpcValue& r) {
            return r[vd::requestKey] == XpcValue::string(vd::registerScreenCallbacksRequest);
        });
    EXPECT_EQ(registered, 2);
    EXPECT_EQ(deviceRequests.back(),
              XpcValue::dictionary({{vd::requestKey, XpcValue::string(vd::unregisterScreenCallbacksRequest)},
                                    {vd::uuidKey, XpcValue::string(uuid.string())}}));
}

TEST_F(VirtualSimDeviceTest, ACallbackOnItsWayWhenUnregisteredIsntCalled) {
    auto display = mainDisplay();
    auto blocked = std::make_shared<DispatchQueue>("tolvane.test.blocked");
    auto uuid = Uuid::random(), witness = Uuid::random();
    std::atomic<int> late = 0;
    std::promise<void> routed;
    display->registerScreenCallbacks(
        uuid, blocked, [&] { ++late; }, [](auto) {}, [](auto) {});
    display->registerScreenCallbacks(
        witness, queue, [&] { routed.set_value(); }, [](auto) {}, [](auto) {});
    std::promise<void> release;
    blocked->async([opened = release.get_future().share()] { tolvane::testing::waitReady(opened, "the test's release of the queue"); });
    auto frame = [](const Uuid& id) {
        return XpcValue::dictionary({{vd::eventKey, XpcValue::string(vd::frameEvent)},
                                     {vd::displayKey, XpcValue::uint64(1)},
                                     {vd::uuidKey, XpcValue::string(id.string())}});
    };
    peer.sendEvent(vd::deviceService, frame(uuid));
    peer.sendEvent(vd::deviceService, frame(witness));
    // Events are handed on in order: once the witness's came, the first
    // waits on the blocked queue.
    ASSERT_EQ(routed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    display->unregisterScreenCallbacks(uuid);
    release.set_value();
    blocked->sync([] {});
    EXPECT_EQ(late, 0);
}

TEST_F(VirtualSimDeviceTest, CallbacksTheDeviceRefusesRaiseThePlatformsException) {
    VirtualDisplay missing(device, 7, 0, true, true);
    auto caught = catchPlatformException([&] {
        missing.registerScreenCallbacks(
            Uuid::random(), queue, [] {}, [](auto) {}, [](auto) {});
    });
    ASSERT_TRUE(caught);
    EXPECT_EQ(caught->name, "NSInternalInconsistencyException");
}

TEST_F(VirtualSimDeviceTest, RawMessagesReachTheDeviceWithItsOwnPortNumber) {
    std::promise<XpcValue> sent;
    std::atomic<int> kern = 0;
    peer.offer(vd::machService, [&](const XpcValue& request) {
        sent.set_value(request);
        return Answer{Answer::Kind::reply, XpcValue::dictionary({{vd::kernKey, XpcValue::int64(kern)}})};
    });
    const auto port = device->lookup("com.example.known", nullptr);
    std::vector<std::uint8_t> message(108, 0);
    message[0] = 19;
    message[4] = 108;
    for (int i = 0; i < 4; ++i) message[8 + i] = static_cast<std::uint8_t>(port >> (8 * i));
    message[20] = 123;
    EXPECT_EQ(platform.machPorts().send(message, std::chrono::milliseconds(2000)), kernSuccess);
    auto request = sent.get_future().get();
    auto expected = message;
    expected[8] = 41;
    expected[9] = expected[10] = expected[11] = 0;
    EXPECT_EQ(request, XpcValue::dictionary({{vd::bytesKey, XpcValue::data(expected)},
                                             {vd::timeoutKey, XpcValue::uint64(2000)}}));
}

TEST_F(VirtualSimDeviceTest, ARawMessageNobodyTakesTimesOut) {
    peer.offer(vd::machService, [](const XpcValue&) { return Answer{Answer::Kind::none}; });
    const auto port = device->lookup("com.example.known", nullptr);
    std::vector<std::uint8_t> message(24, 0);
    message[4] = 24;
    for (int i = 0; i < 4; ++i) message[8 + i] = static_cast<std::uint8_t>(port >> (8 * i));
    EXPECT_EQ(platform.machPorts().send(message, std::chrono::milliseconds(50)), machSendTimedOut);
    // With the device gone, the port has no receiver.
    peer.offer(vd::machService, [](const XpcValue&) { return Answer{Answer::Kind::close}; });
    EXPECT_EQ(platform.machPorts().send(message, std::chrono::milliseconds(50)), machSendInvalidDest);
}

TEST_F(VirtualSimDeviceTest, AccessibilityRequestsAreAnsweredOnTheGivenQueue) {
    peer.offer(vd::accessibilityService, [](const XpcValue& request) {
        if (request["drop"].asBool().value_or(false)) return Answer{Answer::Kind::error};
        return Answer{Answer::Kind::reply, XpcValue::dictionary({{"asked", request}})};
    });
    auto ask = [&](XpcValue request) {
        auto answer = std::make_shared<std::promise<std::pair<std::optional<XpcValue>, std::string>>>();
        device->sendAccessibilityRequest(request, queue, [answer](std::optional<XpcValue> value) {
            answer->set_value({std::move(value), DispatchQueue::currentLabel()});
        });
        return answer->get_future().get();
    };
    auto good = XpcValue::dictionary({{"request", XpcValue::string("frontmostApplication")}});
    auto [value, label] = ask(good);
    EXPECT_EQ(value, XpcValue::dictionary({{"asked", good}}));
    EXPECT_EQ(label, "tolvane.test.device");
    EXPECT_EQ(ask(XpcValue::dictionary({{"drop", XpcValue::boolean(true)}})).first, std::nullopt);
}

TEST_F(VirtualSimDeviceTest, TheLegacyInputClientSendsEachMessageAndHearsItsCompletion) {
    EXPECT_EQ(platform.simulatorKit().createLegacyHIDClient(*device), nullptr);  // not offered yet
    std::vector<XpcValue> received;
    peer.offer(vd::legacyHIDService, [&](const XpcValue& request) {
        received.push_back(request);
        if (received.size() == 2)
            return Answer{Answer::Kind::error,
                          XpcValue::dictionary({{vd::errorDescriptionKey, XpcValue::string("too short")}})};
        return Answer{};
    });
    auto client = platform.simulatorKit().createLegacyHIDClient(*device);
    ASSERT_NE(client, nullptr);
    auto send = [&](std::vector<std::uint8_t> bytes) {
        std::promise<std::optional<std::string>> done;
        client->send(bytes, queue, [&](std::optional<std::string> error) { done.set_value(error); });
        return done.get_future().get();
    };
    EXPECT_EQ(send(std::vector<std::uint8_t>(192, 1)), std::nullopt);
    EXPECT_EQ(send({1, 2}), "too short");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0],
              XpcValue::dictionary({{vd::bytesKey, XpcValue::data(std::vector<std::uint8_t>(192, 1))}}));
}

}  // namespace
}  // namespace tolvane::priv
