// The stand-in emulator's controller service as a user's own tools call a
// real emulator's: grpc++'s generated client and its generic client (for
// server reflection and methods the service lacks), the pictures decoded
// with libpng, the input judged by what the phone then shows.
#include <gtest/gtest.h>

#include <png.h>

#include <google/protobuf/unknown_field_set.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <regex>

#include <fmt/format.h>

#include "StandInEmulator.h"
#include "TestSupport.h"
#include "android/AVDFiles.h"
#include "android/EmulatorTokens.h"
#include "androiddevice/PhoneDevice.h"
#include "androiddevice/PhoneScreen.h"
#include "androiddevice/PhoneState.h"
#include "emulator/ScreenService.h"
#include "emulator_controller.grpc.pb.h"
#include "foundation/Clock.h"
#include "media/RGBAImage.h"
#include "ocr/OCRFrame.h"
#include "ocr/TextRecognition.h"

using namespace tolvane;
using tolvane::testing::EmulatorMachine;
using tolvane::testing::StandInEmulator;
using tolvane::testing::TempDir;

namespace control = android::emulation::control;

namespace {

constexpr const char* service = "android.emulation.control.EmulatorController";
const std::string testApp = "com.vantorel.tolvane.testapp";

// The middle of the bounds of the node with this resource id in a UI Automator dump.
std::pair<int, int> centreOf(const std::string& xml, const std::string& id) {
    const std::regex node("resource-id=\"" + id + "\"[^>]*bounds=\"\\[(\\d+),(\\d+)\\]\\[(\\d+),(\\d+)\\]\"");
    std::smatch found;
    EXPECT_TRUE(std::regex_search(xml, found, node)) << xml;
    if (found.empty()) return {0, 0};
    return {(std::stoi(found[1]) + std::stoi(found[3])) / 2, (std::stoi(found[2]) + std::stoi(found[4])) / 2};
}

// A virtual phone in this process served by the stand-in's controller
// service, which wants `token` when one is given (else no token at all).
struct Controlled {
    TempDir home;
    androiddevice::PhoneDevice phone;
    emulator::ScreenService service;
    std::optional<std::string> token;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<control::EmulatorController::Stub> stub;

    static androiddevice::PhoneOptions options(const std::filesystem::path& home) {
        androiddevice::PhoneOptions options;
        options.home = home;
        return options;
    }
    // A whole screen in RGBA is 10 MB, more than grpc++ takes by default:
    // clients of the emulator take any size.
    static grpc::ChannelArguments unlimited() {
        grpc::ChannelArguments arguments;
        arguments.SetMaxReceiveMessageSize(-1);
        return arguments;
    }

    explicit Controlled(std::optional<std::string> token = "s3cret", emulator::ScreenServiceAuth auth = {},
                        emulator::EmulatorFacts facts = {})
        : phone(options(home.path() / "phone")),
          service(phone, 0, auth.token || auth.keys ? auth : emulator::ScreenServiceAuth{token, std::nullopt, std::nullopt},
                  std::move(facts)),
          token(std::move(token)),
          channel(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(service.port()),
                                            grpc::InsecureChannelCredentials(), unlimited())),
          stub(control::EmulatorController::NewStub(channel)) {}

    // A call's context, with the token when the service wants one.
    std::unique_ptr<grpc::ClientContext> context(std::optional<std::string> authorization = std::nullopt) {
        auto context = std::make_unique<grpc::ClientContext>();
        context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
        if (!authorization && token) authorization = "Bearer " + *token;
        if (authorization && !authorization->empty()) context->AddMetadata("authorization", *authorization);
        return context;
    }

    // A unary call of any method through grpc++'s generic client: its status
    // and the reply's bytes.
    std::pair<grpc::Status, std::string> call(const std::string& method, const std::string& request,
                                              std::optional<std::string> authorization = std::nullopt) {
        grpc::GenericStub generic(channel);
        auto ctx = context(std::move(authorization));
        grpc::Slice slice(request);
        grpc::ByteBuffer sent(&slice, 1), received;
        // Answered on this thread, through a queue of its own: a callback
        // would run on a thread of gRPC's, which hands the call over with
        // atomics the thread sanitizer can't see.
        grpc::CompletionQueue queue;
        auto reply = generic.PrepareUnaryCall(ctx.get(), method, sent, &queue);
        reply->StartCall();
        grpc::Status status;
        reply->Finish(&received, &status, reinterpret_cast<void*>(1));
        void* tag = nullptr;
        bool ok = false;
        EXPECT_TRUE(queue.Next(&tag, &ok) && ok && tag == reinterpret_cast<void*>(1));
        queue.Shutdown();
        while (queue.Next(&tag, &ok)) {
        }
        std::vector<grpc::Slice> slices;
        std::string bytes;
        if (status.ok() && received.Dump(&slices).ok())
            for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
        return {status, bytes};
    }

    // Server reflection's list of services, through the generic client:
    // its status and the names it listed.
    std::pair<grpc::Status, std::vector<std::string>> listedServices(std::optional<std::string> authorization = std::nullopt) {
        grpc::GenericStub generic(channel);
        auto ctx = context(std::move(authorization));
        grpc::CompletionQueue queue;
        auto stream = generic.PrepareCall(ctx.get(), "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo", &queue);
        void* tag = nullptr;
        bool ok = false;
        auto step = [&](int want) {
            EXPECT_TRUE(queue.Next(&tag, &ok));
            EXPECT_EQ(tag, reinterpret_cast<void*>(std::intptr_t(want)));
            return ok;
        };
        stream->StartCall(reinterpret_cast<void*>(1));
        step(1);
        // ServerReflectionRequest { list_services (7): "" }
        const std::string request("\x3a\x00", 2);
        grpc::Slice slice(request);
        grpc::ByteBuffer sent(&slice, 1);
        stream->WriteLast(sent, grpc::WriteOptions(), reinterpret_cast<void*>(2));
        step(2);
        grpc::ByteBuffer received;
        stream->Read(&received, reinterpret_cast<void*>(3));
        std::vector<std::string> names;
        if (step(3)) {
            std::vector<grpc::Slice> slices;
            std::string bytes;
            if (received.Dump(&slices).ok())
                for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
            // ServerReflectionResponse { list_services_response (6) { service (1) { name (1) } } }
            google::protobuf::UnknownFieldSet response, list, entry;
            EXPECT_TRUE(response.ParseFromString(bytes));
            for (int i = 0; i < response.field_count(); ++i) {
                if (response.field(i).number() != 6) continue;
                EXPECT_TRUE(list.ParseFromString(response.field(i).length_delimited()));
                for (int j = 0; j < list.field_count(); ++j) {
                    entry.Clear();
                    EXPECT_TRUE(entry.ParseFromString(list.field(j).length_delimited()));
                    for (int k = 0; k < entry.field_count(); ++k)
                        if (entry.field(k).number() == 1) names.push_back(entry.field(k).length_delimited());
                }
            }
        }
        grpc::Status status;
        stream->Finish(&status, reinterpret_cast<void*>(4));
        step(4);
        queue.Shutdown();
        while (queue.Next(&tag, &ok)) {
        }
        return {status, names};
    }

    // The middle of the test app's name field, as the phone shows it.
    std::pair<int, int> nameField() { return centreOf(phone.screen().uiAutomatorXml(), testApp + ":id/name"); }
};

// The PNG file's picture as RGBA rows; none when it is no PNG.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};
std::optional<Decoded> decodePNG(const std::string& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    Decoded decoded{int(image.width), int(image.height), std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) return std::nullopt;
    return decoded;
}

// Whether the RGBA (or, with three bytes a pixel, RGB) rows are the phone's
// picture pixel for pixel, every alpha opaque.
::testing::AssertionResult samePixels(const std::uint8_t* rows, int size, const androiddevice::ScreenPicture& phone) {
    for (int y = 0; y < phone.height; ++y)
        for (int x = 0; x < phone.width; ++x) {
            const auto* got = rows + (std::size_t(y) * std::size_t(phone.width) + std::size_t(x)) * std::size_t(size);
            const auto* want = phone.pixels.data() + (std::size_t(y) * std::size_t(phone.width) + std::size_t(x)) * 4;
            if (got[0] != want[2] || got[1] != want[1] || got[2] != want[0] || (size == 4 && got[3] != 0xFF))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
        }
    return ::testing::AssertionSuccess();
}

// A picture of the phone that stays put while it is compared: the home
// screen's status bar clock turns each minute, so a picture is taken again
// until the phone's own before and after it agree.
template <class Take>
auto stillPicture(androiddevice::PhoneScreen& screen, Take take) {
    for (;;) {
        auto before = screen.picture();
        auto taken = take();
        if (screen.picture().pixels == before.pixels) return std::pair(std::move(taken), std::move(before));
    }
}

}  // namespace

TEST(EmulatorController, StatusTellsTheEmulatorsMakeAndBoot) {
    emulator::EmulatorFacts facts;
    facts.version = "35.2.10.0";
    facts.hardware = {{"avd.name", "Pixel_9_API_35"}, {"hw.lcd.width", "1080"}};
    facts.cpuCores = 2;
    facts.ramBytes = std::int64_t(1536) << 20;
    Controlled emulator("s3cret", {}, facts);
    control::EmulatorStatus status;
    const auto answer = emulator.stub->getStatus(emulator.context().get(), {}, &status);
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    EXPECT_EQ(status.version(), "35.2.10.0");
    EXPECT_TRUE(status.booted());
    EXPECT_EQ(status.vmconfig().numberofcpucores(), 2);
    EXPECT_EQ(status.vmconfig().ramsizebytes(), std::int64_t(1536) << 20);
    EXPECT_EQ(status.vmconfig().hypervisortype(), control::VmConfiguration::KVM);
    std::map<std::string, std::string> hardware;
    for (const auto& entry : status.hardwareconfig().entry()) hardware[entry.key()] = entry.value();
    EXPECT_EQ(hardware, facts.hardware);

    // The phone not booted yet: the status says so.
    emulator.phone.state().setProperty("sys.boot_completed", "");
    ASSERT_TRUE(emulator.stub->getStatus(emulator.context().get(), {}, &status).ok());
    EXPECT_FALSE(status.booted());
}

TEST(EmulatorController, ScreenshotsInEachFormatAreThePhonesPicture) {
    Controlled emulator;
    auto& screen = emulator.phone.screen();
    const auto shot = [&](control::ImageFormat::ImgFormat format, std::uint32_t width = 0, std::uint32_t height = 0) {
        control::ImageFormat request;
        request.set_format(format);
        request.set_width(width);
        request.set_height(height);
        control::Image image;
        const auto status = emulator.stub->getScreenshot(emulator.context().get(), request, &image);
        EXPECT_TRUE(status.ok()) << status.error_message();
        return image;
    };

    {
        const auto [image, phone] = stillPicture(screen, [&] { return shot(control::ImageFormat::PNG); });
        EXPECT_EQ(image.format().format(), control::ImageFormat::PNG);
        EXPECT_EQ(image.format().width(), 1080u);
        EXPECT_EQ(image.format().height(), 2424u);
        const auto decoded = decodePNG(image.image());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 1080);
        EXPECT_EQ(decoded->height, 2424);
        EXPECT_TRUE(samePixels(decoded->rgba.data(), 4, phone));
    }
    {
        const auto [image, phone] = stillPicture(screen, [&] { return shot(control::ImageFormat::RGBA8888); });
        EXPECT_EQ(image.format().format(), control::ImageFormat::RGBA8888);
        ASSERT_EQ(image.image().size(), 1080u * 2424 * 4);
        EXPECT_TRUE(samePixels(reinterpret_cast<const std::uint8_t*>(image.image().data()), 4, phone));
    }
    {
        const auto [image, phone] = stillPicture(screen, [&] { return shot(control::ImageFormat::RGB888); });
        ASSERT_EQ(image.image().size(), 1080u * 2424 * 3);
        EXPECT_TRUE(samePixels(reinterpret_cast<const std::uint8_t*>(image.image().data()), 3, phone));
    }
    // At the size asked; one side alone keeps the display's shape.
    struct Asked {
        std::uint32_t width, height;
        int shownWidth, shownHeight;
    };
    for (const auto& asked : {Asked{540, 1212, 540, 1212}, Asked{540, 0, 540, 1212}, Asked{0, 606, 270, 606},
                              Asked{300, 0, 300, 673}}) {
        SCOPED_TRACE(fmt::format("{} x {}", asked.width, asked.height));
        const auto image = shot(control::ImageFormat::PNG, asked.width, asked.height);
        EXPECT_EQ(std::pair(image.format().width(), image.format().height()),
                  std::pair(std::uint32_t(asked.shownWidth), std::uint32_t(asked.shownHeight)));
        const auto decoded = decodePNG(image.image());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(std::pair(decoded->width, decoded->height), std::pair(asked.shownWidth, asked.shownHeight));
    }
    // Turned with the display.
    emulator.phone.state().putSetting("system", "user_rotation", "1");
    const auto turned = shot(control::ImageFormat::RGBA8888);
    EXPECT_EQ(turned.format().rotation().rotation(), control::Rotation::LANDSCAPE);
    EXPECT_EQ(turned.format().width(), 2424u);
    EXPECT_EQ(turned.image().size(), 2424u * 1080 * 4);

    // The stream sends the same formats.
    for (const auto format : {control::ImageFormat::PNG, control::ImageFormat::RGBA8888}) {
        control::ImageFormat request;
        request.set_format(format);
        auto context = emulator.context();
        auto reader = emulator.stub->streamScreenshot(context.get(), request);
        control::Image first;
        ASSERT_TRUE(reader->Read(&first));
        EXPECT_EQ(first.format().format(), format);
        EXPECT_EQ(first.seq(), 1u);
        if (format == control::ImageFormat::PNG) {
            const auto decoded = decodePNG(first.image());
            ASSERT_TRUE(decoded);
            EXPECT_EQ(std::pair(decoded->width, decoded->height), std::pair(2424, 1080));
        } else {
            EXPECT_EQ(first.image().size(), 2424u * 1080 * 4);
        }
        context->TryCancel();
        while (reader->Read(&first)) {
        }
        reader->Finish();
    }
}

// The status bar shows the battery's level as the console sets it (its
// power capacity), in the picture the controller serves, as the text
// recogniser reads it.
TEST(EmulatorController, TheStatusBarShowsTheBatterysLevel) {
    Controlled emulator;
    const auto statusBar = [&] {
        control::ImageFormat request;
        request.set_format(control::ImageFormat::RGBA8888);
        control::Image image;
        EXPECT_TRUE(emulator.stub->getScreenshot(emulator.context().get(), request, &image).ok());
        const int width = int(image.format().width()), rows = 200;
        if (image.image().size() < std::size_t(width) * rows * 4) return std::string();
        RGBAImage strip{width, rows, std::vector<std::uint8_t>(image.image().begin(), image.image().begin() + width * rows * 4)};
        const auto frame = makeOCRFrame(strip, width, rows, {});
        std::string text;
        if (frame)
            for (const auto& line : recognizeText(framePixels(*frame), {})) text += line.text + "\n";
        return text;
    };
    auto battery = emulator.phone.state().battery();
    for (const int level : {battery.level, 42, 5}) {
        battery.level = level;
        emulator.phone.state().setBattery(battery);
        const auto text = statusBar();
        EXPECT_NE(text.find(std::to_string(level) + "%"), std::string::npos) << level << ": " << text;
    }
}

TEST(EmulatorController, TouchesKeysAndTheMouseReachThePhone) {
    Controlled emulator;
    auto& screen = emulator.phone.screen();
    ASSERT_TRUE(screen.launch(testApp));
    ASSERT_FALSE(screen.editing());
    const auto [x, y] = emulator.nameField();
    google::protobuf::Empty empty;

    // The phone's log tells of each finger as it goes down.
    const auto touchesLogged = [&] {
        std::vector<std::string> logged;
        for (const auto& line : emulator.phone.state().logLines({"main"}))
            if (line.message.starts_with("Touch down at")) logged.push_back(line.message);
        return logged;
    };
    const auto touchesBefore = touchesLogged().size();

    // A finger down on the field and up again: the field has the focus.
    // The log tells of the finger while it is still down, once however
    // often it is sent down.
    control::TouchEvent down;
    auto* touch = down.add_touches();
    touch->set_x(x);
    touch->set_y(y);
    touch->set_identifier(1);
    touch->set_pressure(1024);
    ASSERT_TRUE(emulator.stub->sendTouch(emulator.context().get(), down, &empty).ok());
    ASSERT_TRUE(emulator.stub->sendTouch(emulator.context().get(), down, &empty).ok());
    EXPECT_FALSE(screen.editing());
    const auto logged = touchesLogged();
    ASSERT_EQ(logged.size(), touchesBefore + 1);
    EXPECT_EQ(logged.back(), "Touch down at (" + std::to_string(int(x)) + ", " + std::to_string(int(y)) + ")");
    control::TouchEvent up = down;
    up.mutable_touches(0)->set_pressure(0);
    ASSERT_TRUE(emulator.stub->sendTouch(emulator.context().get(), up, &empty).ok());
    EXPECT_TRUE(screen.editing());

    // Text and keys go to it; the Home key leaves the app.
    control::KeyboardEvent text;
    text.set_text("Ada");
    ASSERT_TRUE(emulator.stub->sendKey(emulator.context().get(), text, &empty).ok());
    EXPECT_NE(screen.uiAutomatorXml().find("text=\"Ada\""), std::string::npos);
    control::KeyboardEvent home;
    home.set_eventtype(control::KeyboardEvent::keypress);
    home.set_key("Home");
    ASSERT_TRUE(emulator.stub->sendKey(emulator.context().get(), home, &empty).ok());
    EXPECT_EQ(screen.foregroundPackage(), "com.google.android.apps.nexuslauncher");

    // An evdev key code (KEY_BACK is 158) and an unknown one.
    ASSERT_TRUE(screen.launch(testApp));
    control::KeyboardEvent back;
    back.set_codetype(control::KeyboardEvent::Evdev);
    back.set_keycode(158);
    ASSERT_TRUE(emulator.stub->sendKey(emulator.context().get(), back, &empty).ok());
    EXPECT_NE(screen.foregroundPackage(), testApp);
    back.set_keycode(9999);
    EXPECT_EQ(emulator.stub->sendKey(emulator.context().get(), back, &empty).error_code(),
              grpc::StatusCode::INVALID_ARGUMENT);

    // The mouse's left button pressed and let go on the field.
    ASSERT_TRUE(screen.launch(testApp));
    screen.key("KEYCODE_ENTER");
    ASSERT_FALSE(screen.editing());
    control::MouseEvent mouse;
    mouse.set_x(x);
    mouse.set_y(y);
    mouse.set_buttons(1);
    ASSERT_TRUE(emulator.stub->sendMouse(emulator.context().get(), mouse, &empty).ok());
    mouse.set_buttons(0);
    ASSERT_TRUE(emulator.stub->sendMouse(emulator.context().get(), mouse, &empty).ok());
    EXPECT_TRUE(screen.editing());
    EXPECT_EQ(touchesLogged().size(), touchesBefore + 2);
}

TEST(EmulatorController, ReflectionListsTheService) {
    Controlled emulator;
    const auto [status, names] = emulator.listedServices();
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_NE(std::find(names.begin(), names.end(), service), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "grpc.reflection.v1alpha.ServerReflection"), names.end());
}

TEST(EmulatorController, ACallWithoutTheTokenIsRefusedWhateverItCalls) {
    Controlled emulator;
    const std::string status = std::string("/") + service + "/getStatus";
    const std::string missing = std::string("/") + service + "/getBattery";
    for (const std::string authorization : {"", "Bearer wrong", "s3cret", "Bearer s3cret "}) {
        EXPECT_EQ(emulator.call(status, "", authorization).first.error_code(), grpc::StatusCode::UNAUTHENTICATED)
            << authorization;
        EXPECT_EQ(emulator.call(missing, "", authorization).first.error_code(), grpc::StatusCode::UNAUTHENTICATED)
            << authorization;
        EXPECT_EQ(emulator.listedServices(authorization).first.error_code(), grpc::StatusCode::UNAUTHENTICATED)
            << authorization;
        control::Image image;
        EXPECT_EQ(emulator.stub->getScreenshot(emulator.context(authorization).get(), {}, &image).error_code(),
                  grpc::StatusCode::UNAUTHENTICATED);
    }
    // With it, the method the service lacks is unimplemented.
    EXPECT_TRUE(emulator.call(status, "").first.ok());
    EXPECT_EQ(emulator.call(missing, "").first.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

TEST(EmulatorController, ASignedTokenCallsOnlyTheMethodsItNames) {
    TempDir emulatorHome;
    const auto keys = emulatorHome / "jwks";
    std::filesystem::create_directories(keys);
    Controlled emulator(std::nullopt, emulator::ScreenServiceAuth{std::nullopt, keys, emulatorHome / "active.jwk"});
    EmulatorJWT jwt(keys);
    jwt.install(emulatorHome / "active.jwk", 60);
    const std::string statusPath = std::string("/") + service + "/getStatus";
    const auto forStatus = "Bearer " + jwt.token(statusPath, Clock::shared()->now());
    EXPECT_TRUE(emulator.call(statusPath, "", forStatus).first.ok());
    const auto forStream = "Bearer " + jwt.token(std::string("/") + service + "/streamScreenshot", Clock::shared()->now());
    EXPECT_EQ(emulator.call(statusPath, "", forStream).first.error_code(), grpc::StatusCode::UNAUTHENTICATED);
}

// The emulator program serves the controller for its AVD behind the token
// of its discovery file; a touch reaches the phone that adb shows.
TEST(EmulatorController, TheEmulatorProgramServesItsAVDsStatusAndTouches) {
    EmulatorMachine machine;
    emulator::StandInAVD avd;
    avd.extra = {{"hw.cpu.ncore", "2"}, {"hw.ramSize", "1536"}};
    machine.writeAVD(avd);
    StandInEmulator running(machine);
    ASSERT_TRUE(running.waitForBoot());
    const auto discovery = AVDFiles::readINI(running.discoveryFile()).value_or(AVDFiles::Values{});
    ASSERT_TRUE(discovery.count("grpc.port") && discovery.count("grpc.token"));
    auto channel = grpc::CreateChannel("127.0.0.1:" + discovery.at("grpc.port"), grpc::InsecureChannelCredentials());
    auto stub = control::EmulatorController::NewStub(channel);
    auto context = [&] {
        auto context = std::make_unique<grpc::ClientContext>();
        context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
        context->AddMetadata("authorization", "Bearer " + discovery.at("grpc.token"));
        return context;
    };

    control::EmulatorStatus status;
    const auto answer = stub->getStatus(context().get(), {}, &status);
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    EXPECT_EQ(status.version(), "35.2.10.0");
    EXPECT_TRUE(status.booted());
    EXPECT_EQ(status.vmconfig().numberofcpucores(), 2);
    EXPECT_EQ(status.vmconfig().ramsizebytes(), std::int64_t(1536) << 20);
    std::map<std::string, std::string> hardware;
    for (const auto& entry : status.hardwareconfig().entry()) hardware[entry.key()] = entry.value();
    EXPECT_EQ(hardware["avd.name"], "Pixel_9_API_35");
    EXPECT_EQ(hardware["hw.lcd.width"], "1080");

    const auto serial = running.serial();
    machine.adb.run({"-s", serial, "shell", "am", "start", "-n", testApp + "/.MainActivity"});
    const auto [x, y] = centreOf(machine.adb.run({"-s", serial, "exec-out", "uiautomator dump /dev/tty"}).out,
                                 testApp + ":id/name");
    control::TouchEvent touch;
    auto* finger = touch.add_touches();
    finger->set_x(x);
    finger->set_y(y);
    finger->set_pressure(1);
    google::protobuf::Empty empty;
    ASSERT_TRUE(stub->sendTouch(context().get(), touch, &empty).ok());
    finger->set_pressure(0);
    ASSERT_TRUE(stub->sendTouch(context().get(), touch, &empty).ok());
    EXPECT_EQ(machine.adb.run({"-s", serial, "shell", "dumpsys", "input_method"}).out, "  mInputShown=true\n");
}
