// The emulator's screen stream against an independent gRPC implementation:
// the stand-in emulator's screen service (grpc++) serving a virtual phone in
// this process. The framework's own HTTP/2 client reads grpc++'s real
// frames (its SETTINGS, window updates, Huffman-coded and indexed headers,
// trailers), and the emulator screen turns them into pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "EmulatorDiscoveryFile.h"
#include "StreamSeen.h"
#include "TestSupport.h"
#include "ThreadCount.h"
#include "android/EmulatorTokens.h"
#include "android/GRPCServerStream.h"
#include "androiddevice/PhoneDevice.h"
#include "androiddevice/PhoneScreen.h"
#include "androiddevice/PhoneState.h"
#include "androidengine/EmulatorScreen.h"
#include "emulator/ScreenService.h"
#include "foundation/Base64.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "media/PixelBuffer.h"

using namespace tolvane;
using tolvane::testing::StreamSeen;
using tolvane::testing::TempDir;
using tolvane::testing::threadsNamed;
using tolvane::testing::waitUnless;
using tolvane::testing::waitUntil;
using tolvane::testing::writeEmulatorDiscoveryFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Name under which the reader threads are counted. The count covers every reader thread in the
// process, so a test takes it before it starts a stream and later waits for the same number, not
// for zero.
constexpr const char* readerName = "tolvane.grpc.reader";

// A virtual phone in this process with the stand-in's screen service.
struct ServedPhone {
    // Order matters: the phone is built on a folder inside home and the service on the phone.
    // Members go in reverse, so the service is destroyed first, then the phone, then the folder.
    TempDir home;
    androiddevice::PhoneDevice phone;
    std::unique_ptr<emulator::ScreenService> service;

    // Static because the constructor calls it while the phone is still to be built, when only home
    // exists.
    static androiddevice::PhoneOptions options(const std::filesystem::path& home) {
        androiddevice::PhoneOptions options;
        options.home = home;
        return options;
    }

    // With the default auth a stream needs no token. Port 0 lets the system pick a free port, so
    // tests must read the real one from service->port().
    explicit ServedPhone(emulator::ScreenServiceAuth auth = {})
        : phone(options(home.path() / "phone")),
          service(std::make_unique<emulator::ScreenService>(phone, 0, std::move(auth))) {}

    // Turns the display: the next picture is a new one.
    void turn(int quarterTurns) { phone.state().putSetting("system", "user_rotation", std::to_string(quarterTurns)); }
};

// Serves twice: as the path of each call, and as the audience that a signed token must name.
const std::string methodPath = emulatorScreenshotPath;

// Every pixel of the BGRA picture is the phone's (its bytes are B, G, R, unused).
::testing::AssertionResult sameAsPhone(const PixelBuffer& picture, const androiddevice::ScreenPicture& phone) {
    // Size and format come first because the loops below index both pictures by the phone's width
    // and height; a smaller picture would be read past its end.
    if (picture.width != phone.width || picture.height != phone.height || picture.pixelFormat != pixelFormatBGRA)
        return ::testing::AssertionFailure() << "a " << picture.width << "x" << picture.height << " picture";
    for (int y = 0; y < phone.height; ++y) {
        const auto* row = picture.row(y);
        // The phone's rows are packed without padding, so at a width of 1080 row 2 begins at byte
        // 2 * 1080 * 4 = 8640. The other picture's rows are asked for through row(), which leaves
        // their spacing to the buffer. The phone's fourth byte isn't compared, while the picture's
        // must be 0xFF, fully opaque.
        const auto* expected = phone.pixels.data() + std::size_t(y) * std::size_t(phone.width) * 4;
        for (int x = 0; x < phone.width; ++x)
            if (row[4 * x] != expected[4 * x] || row[4 * x + 1] != expected[4 * x + 1] ||
                row[4 * x + 2] != expected[4 * x + 2] || row[4 * x + 3] != 0xFF)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
    }
    return ::testing::AssertionSuccess();
}

// Undoes the unpadded URL-safe Base64 of a token's parts by going back to the standard alphabet
// and padding to a multiple of four. A signature of 64 bytes comes as 86 characters; 86 % 4 is 2,
// so two '=' are added.
std::vector<std::uint8_t> fromBase64URL(std::string text) {
    // Padding or a character of the standard alphabet is a failure in itself, since the decoding
    // below would accept it without a word.
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos) << text;
    for (auto& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4) text.push_back('=');
    // Text that can't be decoded becomes an empty vector, which then fails the caller's comparison
    // or size check.
    return base64Decode(text).value_or(std::vector<std::uint8_t>{});
}

}  // namespace

// ---- The HTTP/2 client against grpc++ ------------------------------------------

TEST(GRPCClientAgainstGrpcpp, PicturesArriveAndEveryChangeIsANewOne) {
    ServedPhone served;
    auto seen = std::make_shared<StreamSeen>();
    // Taken before the call starts, so that its own reader isn't part of the count the end of the
    // test expects.
    const int readersBefore = threadsNamed(readerName);
    auto call = std::make_shared<GRPCServerStream>(served.service->port());
    call->start(methodPath, std::nullopt, screenshotRequest(), seen->onMessage(), seen->onEnd());
    ASSERT_TRUE(seen->waitFor([&] { return !seen->messages.empty(); }));
    {
        // Messages are added from another thread, so they are read under the mutex. The block ends
        // before the next wait, so new ones can come in again.
        std::lock_guard lock(seen->mutex);
        const EmulatorImage first(seen->messages[0]);
        EXPECT_EQ(first.width, 1080);
        EXPECT_EQ(first.height, 2424);
        EXPECT_EQ(first.rotation, 0);
        ASSERT_TRUE(first.image);
        // Three bytes per pixel with no row padding: 1080 * 2424 * 3 = 7,853,760 bytes.
        EXPECT_EQ(first.image->size(), 1080u * 2424 * 3);
        EXPECT_GT(first.timestampUs, 0u);
        // Numbering begins at 1, which is what lets the loop below compare a picture's sequence
        // with the number of messages so far.
        EXPECT_EQ(first.sequence, 1);
    }

    // Each turn is a picture of 7.8 MB: a dozen of them are far beyond both
    // 32 MiB windows, so they flow only while credit goes back. The status
    // bar's clock may turn a minute meanwhile, which is a new picture too:
    // each turn is waited for by the newest picture's rotation, not by a
    // count of pictures.
    for (int turn = 1; turn <= 12; ++turn) {
        // The rotations run 1, 2, 3, 0 and round again, so each step differs from the one before
        // and the wait can't be met by an older picture.
        served.turn(turn % 4);
        ASSERT_TRUE(seen->waitFor([&] { return EmulatorImage(seen->messages.back()).rotation == turn % 4; })) << turn;
        std::lock_guard lock(seen->mutex);
        const EmulatorImage image(seen->messages.back());
        // Odd turns lie on their side: turns 1 and 3 are 2424 wide, turns 2 and 4 are 1080 wide.
        EXPECT_EQ(image.width, turn % 2 ? 2424 : 1080);
        // The newest picture's number equals the count received, so none was lost or delivered
        // twice. Both are read under one lock, so a picture arriving just now can't set them
        // apart.
        EXPECT_EQ(image.sequence, std::int64_t(seen->messages.size()));
    }

    // Shows whether anything still owns the call once the test lets go. A reader that kept it
    // alive would keep this from expiring.
    std::weak_ptr<GRPCServerStream> held = call;
    call->close();
    call.reset();
    EXPECT_TRUE(waitUntil([&] { return held.expired() && threadsNamed(readerName) == readersBefore; }));
    std::lock_guard lock(seen->mutex);
    // A close by the caller is no end of the mirror: the end callback stays silent.
    EXPECT_TRUE(seen->ends.empty());
}

TEST(GRPCClientAgainstGrpcpp, TheStandInServesRGB888AtTheSizeAsked) {
    ServedPhone served;
    // format RGB888, width 540, height 1212
    const Bytes halfSize{0x08, 0x02, 0x18, 0x9C, 0x04, 0x20, 0xBC, 0x09};
    auto seen = std::make_shared<StreamSeen>();
    auto call = std::make_shared<GRPCServerStream>(served.service->port());
    // Sends a request written by hand in place of screenshotRequest(), so the size comes from
    // these bytes alone.
    call->start(methodPath, std::nullopt, halfSize, seen->onMessage(), seen->onEnd());
    ASSERT_TRUE(seen->waitFor([&] { return !seen->messages.empty(); }));
    {
        std::lock_guard lock(seen->mutex);
        const EmulatorImage image(seen->messages[0]);
        EXPECT_EQ(image.width, 540);
        EXPECT_EQ(image.height, 1212);
        ASSERT_TRUE(image.image);
        EXPECT_EQ(image.image->size(), 540u * 1212 * 3);
    }
    call->close();
}

TEST(GRPCClientAgainstGrpcpp, AWrongTokenIsARefusal) {
    ServedPhone served(emulator::ScreenServiceAuth{"secret", std::nullopt, std::nullopt});
    // A wrong token, no authorization at all, and the right token without its "Bearer " scheme:
    // all three must be refused alike.
    for (const std::optional<std::string>& authorization :
         {std::optional<std::string>("Bearer wrong"), std::optional<std::string>(), std::optional<std::string>("secret")}) {
        auto seen = std::make_shared<StreamSeen>();
        auto call = std::make_shared<GRPCServerStream>(served.service->port());
        call->start(methodPath, authorization, screenshotRequest(), seen->onMessage(), seen->onEnd());
        // The second condition is the opposite outcome: a picture that comes through ends the wait
        // at once with that message, instead of letting it run out.
        ASSERT_TRUE(waitUnless([&] { return seen->holds([&] { return !seen->ends.empty(); }); },
                               "a picture came through",
                               [&] { return seen->holds([&] { return !seen->messages.empty(); }); }))
            << authorization.value_or("none");
        std::lock_guard lock(seen->mutex);
        // Comparing the whole list also checks that the refusal is reported once, not just that it
        // is reported.
        EXPECT_EQ(seen->ends, std::vector<std::string>{"The emulator refused to stream its screen"});
        EXPECT_TRUE(seen->messages.empty());
    }
    // The same service then takes the right token, so the refusals above were about the token and
    // not about a service that never streams. The two wait conditions swap roles here.
    auto seen = std::make_shared<StreamSeen>();
    auto call = std::make_shared<GRPCServerStream>(served.service->port());
    call->start(methodPath, "Bearer secret", screenshotRequest(), seen->onMessage(), seen->onEnd());
    EXPECT_TRUE(waitUnless([&] { return seen->holds([&] { return !seen->messages.empty(); }); },
                           "the right token's stream ended",
                           [&] { return seen->holds([&] { return !seen->ends.empty(); }); }));
    call->close();
}

TEST(GRPCClientAgainstGrpcpp, AServerThatGoesAwayMidStreamEndsTheMirror) {
    ServedPhone served;
    auto seen = std::make_shared<StreamSeen>();
    auto call = std::make_shared<GRPCServerStream>(served.service->port());
    call->start(methodPath, std::nullopt, screenshotRequest(), seen->onMessage(), seen->onEnd());
    ASSERT_TRUE(seen->waitFor([&] { return !seen->messages.empty(); }));
    // The server leaves while the client still holds its call open. Unlike close(), this must
    // reach the end callback, with a message other than the one for a refusal.
    served.service->stop();
    ASSERT_TRUE(seen->waitFor([&] { return !seen->ends.empty(); }));
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->ends, std::vector<std::string>{"The mirror ended"});
}

// ---- Tokens the stand-in checks --------------------------------------------------

TEST(EmulatorTokensVerified, TheTokenIsSignedES256WithExactHeaderAndClaims) {
    TempDir keys;
    EmulatorJWT jwt(keys.path());
    const std::int64_t second = 1'766'000'000;
    // The extra 900 ms show that times are cut to whole seconds, not rounded up: iat is
    // 1,766,000,000 - 60 = 1,765,999,940 and exp is 1,766,000,000 + 3540 = 1,766,003,540, an hour
    // apart.
    const auto at = Clock::WallTime(std::chrono::seconds(second) + std::chrono::milliseconds(900));
    const auto token = jwt.token(methodPath, at);

    // A token without dots is caught too: npos + 1 wraps to 0, the second search finds nothing
    // either, and the first assertion fails before any part is cut out.
    const auto firstDot = token.find('.');
    const auto secondDot = token.find('.', firstDot + 1);
    ASSERT_NE(secondDot, std::string::npos);
    ASSERT_EQ(token.find('.', secondDot + 1), std::string::npos);
    const auto header = fromBase64URL(token.substr(0, firstDot));
    const auto claims = fromBase64URL(token.substr(firstDot + 1, secondDot - firstDot - 1));
    // Compared as text and not as parsed JSON, so the order of the keys and the absence of spaces
    // are checked as well.
    EXPECT_EQ(std::string(header.begin(), header.end()), R"({"alg":"ES256","kid":")" + jwt.id() + R"("})");
    EXPECT_EQ(std::string(claims.begin(), claims.end()),
              R"({"aud":[")" + methodPath + R"("],"exp":)" + std::to_string(second + 3540) + R"(,"iat":)" +
                  std::to_string(second - 60) + R"(,"iss":"android-studio"})");
    const auto signature = fromBase64URL(token.substr(secondDot + 1));
    // An ES256 signature in a token is the two 32-byte numbers r and s side by side, not the DER
    // form, whose length varies.
    ASSERT_EQ(signature.size(), 64u);
    // What is signed is the header and claims still encoded, with the dot between them.
    const auto signedText = token.substr(0, secondDot);
    EXPECT_TRUE(emulator::es256SignatureHolds(jwt.publicPoint(), signedText, signature));
    // One added space, and below a second key made in the same folder, must both fail; otherwise a
    // check that accepts everything would pass this test.
    EXPECT_FALSE(emulator::es256SignatureHolds(jwt.publicPoint(), signedText + " ", signature));
    EmulatorJWT other(keys.path());
    EXPECT_FALSE(emulator::es256SignatureHolds(other.publicPoint(), signedText, signature));
}

// ---- The emulator screen end to end ---------------------------------------------

TEST(EmulatorScreenStream, FramesFlowUntilStopAndAStopIsFinal) {
    ServedPhone served(emulator::ScreenServiceAuth{"s3cret", std::nullopt, std::nullopt});
    TempDir running;
    writeEmulatorDiscoveryFile(running.path(), served.service->port(), "grpc.token=s3cret\n", " \"-grpc-use-token\"");
    const int readersBefore = threadsNamed(readerName);

    EmulatorScreen screen(running.path());
    auto seen = std::make_shared<StreamSeen>();
    // Blocks until the first frame has been handed over, so the checks below need no wait. The
    // token isn't passed in: the screen finds it in the discovery file.
    screen.start("emulator-5554", seen->onFrame(), seen->onEnd());
    {
        // The first frame was with the engine before the start returned.
        std::lock_guard lock(seen->mutex);
        ASSERT_FALSE(seen->frames.empty());
        const auto& first = seen->frames.front();
        ASSERT_TRUE(first.picture);
        EXPECT_EQ(first.picture->colorPrimaries, ColorPrimaries::bt709);
        EXPECT_EQ(first.picture->transferFunction, TransferFunction::sRGB);
        EXPECT_EQ(first.quarterTurns, 0);
        // The size counted is more than the pixels' 7,853,760 bytes, as the message carries other
        // fields beside the image.
        EXPECT_GT(first.bytes, 1080 * 2424 * 3);
        EXPECT_TRUE(first.presentationTime);
    }

    // The pictures are the phone's screen: the newest frame shows what the
    // phone shows (its status bar's clock may have moved on since the first).
    EXPECT_TRUE(seen->waitFor([&] {
        const auto& newest = seen->frames.back();
        // The phone's picture is taken anew at each try, so a clock that changes between the frame
        // and the comparison only costs another round.
        return newest.picture && sameAsPhone(*newest.picture, served.phone.screen().picture());
    }));

    // A turned display arrives as a new, turned picture.
    served.turn(1);
    // Waits for the width, not for one more frame, because a clock change could still bring an
    // upright picture first.
    ASSERT_TRUE(seen->waitFor([&] {
        const auto& newest = seen->frames.back();
        return newest.picture && newest.picture->width == 2424;
    }));
    {
        std::lock_guard lock(seen->mutex);
        const auto& turned = seen->frames.back();
        ASSERT_TRUE(turned.picture);
        EXPECT_EQ(turned.picture->width, 2424);
        EXPECT_EQ(turned.picture->height, 1080);
        // The phone's user_rotation of 1 arrives as 3 quarter turns, not 1, while 0 stays 0.
        EXPECT_EQ(turned.quarterTurns, 3);
    }

    // Stop ends the stream at once: the reader is gone and nothing ends.
    screen.stop();
    // A second stop must do no harm.
    screen.stop();
    EXPECT_TRUE(waitUntil([&] { return threadsNamed(readerName) == readersBefore; }));
    {
        std::lock_guard lock(seen->mutex);
        EXPECT_TRUE(seen->ends.empty());
    }
    // The emulator still streams, but this screen is done.
    EXPECT_THROW(screen.start("emulator-5554", seen->onFrame(), seen->onEnd()), CancellationError);
}

TEST(EmulatorScreenStream, SignedTokensFromAFreshKeyInTheKeysFolder) {
    TempDir emulatorHome;
    const auto keys = emulatorHome / "jwks";
    const auto active = emulatorHome / "active.jwk";
    std::filesystem::create_directories(keys);
    // No fixed token here: the service takes keys from the folder and lists those it has loaded in
    // the active file. The folder has to exist before the service and the screen use it.
    ServedPhone served(emulator::ScreenServiceAuth{std::nullopt, keys, active});
    TempDir running;
    writeEmulatorDiscoveryFile(running.path(), served.service->port(),
                       "grpc.jwks=" + keys.string() + "\ngrpc.jwk_active=" + active.string() + "\n");

    EmulatorScreen screen(running.path());
    auto seen = std::make_shared<StreamSeen>();
    screen.start("emulator-5554", seen->onFrame(), seen->onEnd());
    std::vector<std::filesystem::path> published;
    for (const auto& entry : std::filesystem::directory_iterator(keys)) published.push_back(entry.path());
    // Exactly one file, so no temporary file is left beside the key once the start has returned.
    ASSERT_EQ(published.size(), 1u);
    // The key file may be read and written by its owner only.
    EXPECT_EQ(tolvane::testing::modeOf(published[0]), 0600u);
    const auto listed = nlohmann::json::parse(tolvane::testing::readFile(active));
    ASSERT_EQ(listed["keys"].size(), 1u);
    EXPECT_EQ(published[0].filename().string(), listed["keys"][0]["kid"].get<std::string>() + ".jwk");

    // The key goes with the stream, and the emulator drops it.
    screen.stop();
    // Checked without a wait: the key file must be gone by the time stop returns. The emulator's
    // own list follows later, hence the wait below.
    EXPECT_TRUE(std::filesystem::is_empty(keys));
    EXPECT_TRUE(waitUntil([&] {
        // The file may be read while it is being rewritten. With exceptions off, broken JSON gives
        // a value that isn't an object, and the wait simply tries again.
        const auto now = nlohmann::json::parse(tolvane::testing::readFile(active), nullptr, false);
        return now.is_object() && now["keys"].empty();
    }));
}

TEST(EmulatorScreenStream, StartsThatFail) {
    ServedPhone served(emulator::ScreenServiceAuth{"right", std::nullopt, std::nullopt});
    // Each row breaks one thing. The row without a window has the right token, so only the launch
    // flag can fail it.
    const struct {
        const char* what;
        std::string file;   // extra lines of the discovery file; none: no file
        std::string flags;  // extra launch arguments
        std::string serial;
        std::string error;
    } cases[] = {
        {"no discovery file", "-", "", "emulator-5554", "emulator-5554 has no gRPC service"},
        {"another console port", "", "", "emulator-5556", "emulator-5556 has no gRPC service"},
        {"no window", "grpc.token=right\n", " \"-no-window\"", "emulator-5554",
         "emulator-5554 runs without a window (-no-window)"},
        {"a wrong token", "grpc.token=wrong\n", "", "emulator-5554", "The emulator refused to stream its screen"},
    };
    for (const auto& c : cases) {
        TempDir running;
        // A dash means no file at all, whereas an empty string still writes one without extra
        // lines. The row with the other console port needs that file, to show that it isn't taken
        // for emulator-5556.
        if (c.file != "-") writeEmulatorDiscoveryFile(running.path(), served.service->port(), c.file, c.flags);
        EmulatorScreen screen(running.path());
        auto seen = std::make_shared<StreamSeen>();
        try {
            screen.start(c.serial, seen->onFrame(), seen->onEnd());
            ADD_FAILURE() << c.what << ": started";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), c.error) << c.what;
        }
        std::lock_guard lock(seen->mutex);
        // A failed start is told by its exception alone: neither callback may have run.
        EXPECT_TRUE(seen->frames.empty()) << c.what;
        EXPECT_TRUE(seen->ends.empty()) << c.what;
    }
}

TEST(EmulatorScreenStream, AStopWhileTheStartWaitsForItsKeyFailsTheStart) {
    // An emulator that never loads keys: the start waits on its key until
    // the stop takes the key file away.
    TempDir emulatorHome;
    const auto keys = emulatorHome / "jwks";
    std::filesystem::create_directories(keys);
    TempDir running;
    // Nothing is served in this test and nothing writes the active file, so the key is never
    // accepted.
    writeEmulatorDiscoveryFile(running.path(), 9, "grpc.jwks=" + keys.string() + "\ngrpc.jwk_active=" +
                                              (emulatorHome / "active.jwk").string() + "\n");
    EmulatorScreen screen(running.path());
    auto seen = std::make_shared<StreamSeen>();
    // The start blocks, so it runs as a task while this thread plays the one that stops it. The
    // task refers to the screen and the folder, which must outlive it.
    auto start = Task<>::spawn([&] { screen.start("emulator-5554", seen->onFrame(), seen->onEnd()); });
    // The key file in place (not its temporary file on the way), then the stop.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& entry : std::filesystem::directory_iterator(keys))
            if (entry.path().extension() == ".jwk" && entry.path().filename().string().starts_with("tolvane-")) return true;
        return false;
    }));
    screen.stop();
    EXPECT_TRUE(std::filesystem::is_empty(keys));
    // A limited wait, so that a start the stop doesn't release fails the test instead of hanging
    // it.
    ASSERT_TRUE(start.waitFor(std::chrono::seconds(20)));
    try {
        // Hands on the exception the start threw inside the task. It is a TolvaneError about the
        // key, whereas a start after a stop throws CancellationError.
        start.value();
        ADD_FAILURE() << "started";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "The emulator didn't take Tolvane's key");
    }
    // Looked at again once the start has ended, since it could have put its key back after the
    // stop removed it.
    EXPECT_TRUE(std::filesystem::is_empty(keys));
}
