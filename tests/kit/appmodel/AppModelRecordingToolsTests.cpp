// start_recording and stop_recording through the app's own host: the
// answers an agent gets, the refusals, and the movie the mirror's frames
// make, read back with FFmpeg's own reader.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include "AppModelMediaHarness.h"
#include "Deadlines.h"
#include "FillingDisk.h"
#include "ScopedManualClock.h"
#include "appmodel/AppAgentHost.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServer.h"
#include "screentools/ScreenHandlers.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolRows.h"
#include "tools/ToolTable.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace tt = tolvane::TolvaneTools;
using nlohmann::json;

namespace {

// A picture with a different colour in each quarter.
MirrorFrame quarters(int width, int height) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(picture->bytesPerRow() * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* pixel = &picture->pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            pixel[0] = x < width / 2 ? 255 : 0;
            pixel[1] = y < height / 2 ? 255 : 0;
            pixel[2] = static_cast<std::uint8_t>(x * 255 / width);
            pixel[3] = 255;
        }
    return MirrorFrame{std::shared_ptr<const RGBAImage>(picture)};
}

struct RecordingToolsFixture : ::testing::Test, AppModelMediaHarness {
    // Runs a tool on an agent's thread, as the server does, while the test
    // thread serves the main queue; answers its text or its failure.
    std::string call(tt::ContextHandler handler, const std::shared_ptr<MCPCall>& data = nullptr,
                     const json& arguments = json::object(),
                     const std::shared_ptr<MCPAgent>& agent = nullptr) {
        std::optional<std::string> answer;
        // Read on this thread while the call's writes it: `answer` only once it is set.
        std::atomic<bool> answered{false};
        EndingThread calling([&] {
            try {
                const auto run = [&] { return handler(arguments, context).at(0).text; };
                const auto asAgent = [&] { return data ? MCPCall::withCurrent(data, run) : run(); };
                answer = agent ? MCPAgent::withCurrent(agent, asAgent) : asAgent();
            } catch (const std::exception& error) {
                answer = std::string("failed: ") + error.what();
            }
            answered = true;
        });
        EXPECT_TRUE(MainQueue::runUntil([&] { return answered.load(); }, std::chrono::seconds(60)));
        calling.join("the tool's end");
        return answer.value_or("");
    }

    // The device's mirror, live and showing `first`.
    std::shared_ptr<MediaTestEngine> liveMirror(const std::string& udid, const std::string& name,
                                                const MirrorFrame& first) {
        auto engine = mirror(udid, name);
        engine->goLive();
        engine->feed->show(first);
        MainQueue::drain();
        return engine;
    }

    tt::ToolContext context;
};

}  // namespace

TEST_F(RecordingToolsFixture, ARecordingOfTheMirrorLeavesAMovieOfItsFrames) {
    ScopedManualClock clock;
    auto& m = makeModel();
    listBooted("SIM-1", "Shot Phone");
    auto engine = liveMirror("SIM-1", "Shot Phone", quarters(1179, 2556));
    m.agentHost().select("SIM-1");
    context.host = std::make_shared<AppAgentHost>(m);

    const auto started = call(tt::startRecording);
    EXPECT_EQ(started.rfind("Recording Shot Phone to " + movies.string() + "/Shot Phone ", 0), 0u) << started;
    EXPECT_EQ(call(tt::startRecording),
              "failed: Shot Phone is already recording (call stop_recording), or its last recording is still being "
              "saved.");
    engine->feed->show(quarters(1179, 2556));
    for (int frame = 0; frame < 10; ++frame) {
        clock->advance(std::chrono::milliseconds(50));
        engine->feed->show(quarters(390 + frame % 2, 844));
    }
    clock->advance(std::chrono::milliseconds(1500));

    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    const auto stopped = call(tt::stopRecording, data);
    const auto record = json::parse(data->structured.get().value());
    const std::filesystem::path movie = record.at("path").get<std::string>();
    EXPECT_EQ(movie.parent_path(), movies);
    EXPECT_EQ(movie.extension(), ".mp4");
    EXPECT_EQ(record.at("format"), "mp4");
    EXPECT_EQ(record.at("bytes"), std::filesystem::file_size(movie));
    EXPECT_EQ(stopped.rfind("Saved Shot Phone's recording (", 0), 0u) << stopped;
    EXPECT_EQ(stopped.substr(stopped.size() - movie.string().size() - 3), "): " + movie.string());
    // 2 seconds in all, the last picture standing still for most of them.
    EXPECT_NEAR(record.at("durationMs").get<double>(), 2000, 50);
    EXPECT_NE(stopped.find("(2.0 s, "), std::string::npos) << stopped;
    EXPECT_EQ(engine->feed->frameSinks(), FrameSinkList{});

    // FFmpeg's own reader finds an H.264 stream the size of the first picture.
    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, movie.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(video, 0);
    EXPECT_EQ(format->streams[video]->codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(format->streams[video]->codecpar->width, 1178);  // made even
    int frames = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) ++frames;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    EXPECT_GE(frames, 2);

    // Stopped, it is refused a second stop; once the movie is written the
    // device records again.
    EXPECT_EQ(call(tt::stopRecording), "failed: Shot Phone isn't recording. Call start_recording first.");
    ASSERT_TRUE(MainQueue::runUntil([&] { return !AppModelMediaTestAccess::finishing(m, "SIM-1"); }));
    EXPECT_EQ(call(tt::startRecording).rfind("Recording Shot Phone to ", 0), 0u);
    engine->feed->show(quarters(390, 844));
    EXPECT_EQ(call(tt::stopRecording).rfind("Saved Shot Phone's recording (", 0), 0u);
    ASSERT_TRUE(MainQueue::runUntil([&] { return !AppModelMediaTestAccess::finishing(m, "SIM-1"); }));
}

// The pictures a movie holds, read by FFmpeg's demuxer; -1 when it can't be read.
int picturesIn(const std::filesystem::path& movie) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, movie.c_str(), nullptr, nullptr) < 0) return -1;
    int pictures = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++pictures;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return pictures;
}

// A disk without room refuses start_recording at once, naming the disk; one
// that fills while it records tells the device's window at the first write
// that fails, and the agent that started it with its next answer, once;
// the stop saves the pictures written before as the movie and tells where
// and why it stopped. Each answer names the room to free and where. The tools run as the server runs them.
TEST_F(RecordingToolsFixture, ARecordingOnAFullDiskIsRefusedAndOneThatFillsItKeepsItsPictures) {
    ScopedManualClock clock;
    auto& m = makeModel();
    listBooted("SIM-1", "Fill Phone");
    auto engine = liveMirror("SIM-1", "Fill Phone", quarters(390, 844));
    m.agentHost().select("SIM-1");
    const auto server = MCPServer::create(0, "token", "tolvane", "1.0", "");
    server->toolGate = [](const ApprovalQuestion&) -> std::optional<std::string> { return std::nullopt; };
    tt::registerTools(server, std::make_shared<AppAgentHost>(m));
    const auto agent = std::make_shared<MCPAgent>();
    // The tool's answer, its texts one a line, or its failure.
    const auto run = [&](const std::string& tool) {
        std::optional<std::string> answer;
        std::atomic<bool> answered{false};
        EndingThread calling([&] {
            const auto outcome =
                MCPAgent::withCurrent(agent, [&] { return server->callTool(tool, json::object()); });
            std::string text;
            for (const auto& content : outcome.content) text += (text.empty() ? "" : "\n") + content.text;
            answer = outcome.error ? "failed: " + outcome.error->message : text;
            answered = true;
        });
        EXPECT_TRUE(MainQueue::runUntil([&] { return answered.load(); }, std::chrono::seconds(60)));
        calling.join("the tool's end");
        return answer.value_or("");
    };

    FillingDisk disk(0);
    const auto refused = run("start_recording");
    EXPECT_EQ(refused.rfind("failed: The disk /", 0), 0u) << refused;
    EXPECT_NE(
        refused.find(" is full (0 KB free), so a recording into " + movies.string() + " can't be written."),
        std::string::npos)
        << refused;
    EXPECT_TRUE(m.media().recorders().get().empty());

    disk.makeRoom(static_cast<long>(ScreenRecorder::recordingLeastRoom));
    ASSERT_EQ(run("start_recording").rfind("Recording Fill Phone to ", 0), 0u);
    disk.makeRoom(160 * 1024);
    const auto recorder = m.media().recorders().get().at("SIM-1").recorder;
    const auto& warning = m.sessions().at("SIM-1")->actionWarning();
    for (std::uint32_t seed = 0; seed < 200 && !warning.get(); ++seed) {
        clock->advance(std::chrono::milliseconds(50));
        engine->feed->show(MirrorFrame{busyPicture(320, 240, seed)});
        ASSERT_TRUE(MainQueue::runUntil([&] { return !recorder->isWriting(); }, std::chrono::seconds(60)));
        MainQueue::drain();
    }
    ASSERT_TRUE(warning.get());
    const auto reason = recorder->cutShort();
    ASSERT_TRUE(reason);
    EXPECT_EQ(warning.get()->title, "The recording stopped");
    EXPECT_EQ(warning.get()->message, *reason);
    EXPECT_NE(reason->find(": the disk /"), std::string::npos) << *reason;
    const int kept = recorder->framesEncoded();
    EXPECT_GE(kept, 2);

    // The agent's next call, whatever it is, carries the notice; the one
    // after doesn't.
    const auto next = run("list_devices");
    const auto roomStep =
        " Free some room on the disk that holds " + movies.string() + ", then start the recording again.";
    const auto notice = *reason + " Call stop_recording (device: \"Fill Phone\") to save the movie." + roomStep;
    ASSERT_GE(next.size(), notice.size());
    EXPECT_EQ(next.substr(next.size() - notice.size()), notice) << next;
    EXPECT_EQ(run("list_devices").find(*reason), std::string::npos);

    const auto stopped = run("stop_recording");
    const auto lines = stopped.find('\n');
    ASSERT_NE(lines, std::string::npos) << stopped;
    EXPECT_EQ(stopped.substr(lines + 1), *reason + roomStep);
    const std::string saved = stopped.substr(0, lines);
    EXPECT_EQ(saved.rfind("Saved Fill Phone's recording (", 0), 0u) << saved;
    const std::filesystem::path movie = saved.substr(saved.find("): ") + 3);
    EXPECT_EQ(movie, recorder->url());
    EXPECT_EQ(picturesIn(movie), kept);
    ASSERT_TRUE(MainQueue::runUntil([&] { return !AppModelMediaTestAccess::finishing(m, "SIM-1"); }));
}

// A recording whose device went before stop_recording was saved when it
// went: the device's next stop_recording answers that movie and how it
// ended, once, whether the agent names the device by its name, loosely, by
// its UDID, or not at all (its session's device), and whether the device
// is still listed (adb lists the phone offline; the simulator shut down) or
// gone from the list (adb's list, or the simulator's; a USB iPhone that is
// unplugged leaves the list the same way).
TEST_F(RecordingToolsFixture, AStopAfterTheDeviceWentNamesTheSavedMovieAndHowItEnded) {
    enum class Family { androidPhone, simulator };
    enum class Went { unlisted, offline, shutDown };
    struct Case {
        const char* what;
        Family family;
        std::string udid, name;
        Went went;
        std::optional<std::string> named;  // the agent's device argument; none: its session's device
        std::string ending;
    };
    const std::vector<Case> cases{
        {"phone gone from adb, named", Family::androidPhone, "R5CT10ABCDE", "Pixel 9", Went::unlisted,
         "Pixel 9", "Pixel 9 went away (it is no longer connected)"},
        {"phone gone from adb, named loosely", Family::androidPhone, "R5CT10FGHIJ", "Lab's Pixel",
         Went::unlisted, "labs pixel", "Lab's Pixel went away (it is no longer connected)"},
        {"phone offline, its session's", Family::androidPhone, "R5CT10KLMNO", "Pixel 8", Went::offline,
         std::nullopt, "Pixel 8 stopped answering (Offline)"},
        {"simulator gone from the list, by UDID", Family::simulator, "SIM-2", "Census Phone", Went::unlisted,
         "SIM-2", "Census Phone went away (it is no longer connected)"},
        {"simulator shut down, its session's", Family::simulator, "SIM-3", "Other Phone", Went::shutDown,
         std::nullopt, "Other Phone was shut down"},
        {"simulator shut down, named", Family::simulator, "SIM-4", "Third Phone", Went::shutDown,
         "third phone", "Third Phone was shut down"},
    };
    const auto listPhone = [&](const Case& c, std::optional<AndroidPhone::State> state) {
        std::vector<AndroidPhone> phones;
        if (state) {
            AndroidPhone phone(c.udid, {AndroidPhone::Link{true, c.udid, *state}});
            phone.deviceName = c.name;
            phone.androidVersion = "15";
            phones.push_back(phone);
        }
        model->registry()->applyPhones(phones);
        ASSERT_TRUE(MainQueue::runUntil([&] {
            const auto listed = model->registry()->device(c.udid);
            return state ? listed && listed->androidPhone && listed->androidPhone->state() == *state
                         : !listed;
        }));
    };
    const auto listSimulator = [&](const Case& c, std::optional<SimulatorState> state) {
        SimulatorList list;
        if (state) {
            auto info = model->registry()->device(c.udid)->simulator.value();
            info.state = *state;
            info.lastUsedAt = std::chrono::system_clock::now();  // it ran, so it stays listed
            list.simulators.push_back(info);
        }
        model->registry()->applySimulatorList(list);
        ASSERT_TRUE(MainQueue::runUntil([&] {
            const auto listed = model->registry()->device(c.udid);
            return state ? listed && !listed->isConnected() : !listed;
        }));
    };
    ScopedManualClock clock;
    auto& m = makeModel();
    context.host = std::make_shared<AppAgentHost>(m);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.family == Family::androidPhone)
            listPhone(c, AndroidPhone::State::online);
        else
            listBooted(c.udid, c.name);
        ASSERT_TRUE(model->registry()->device(c.udid));
        auto engine = liveMirror(c.udid, c.name, quarters(390, 844));
        auto agent = std::make_shared<MCPAgent>();
        agent->setDeviceUDID(c.udid);
        const json device = c.named ? json{{"device", *c.named}} : json::object();
        const auto started = call(tt::startRecording, nullptr, device, agent);
        ASSERT_EQ(started.rfind("Recording " + c.name + " to ", 0), 0u) << started;
        const auto to = started.find(" to ") + 4;
        const std::string file = started.substr(to, started.find(". Call stop_recording") - to);
        for (int frame = 0; frame < 4; ++frame) {
            clock->advance(std::chrono::milliseconds(100));
            engine->feed->show(quarters(390, 844));
        }

        // The device goes; the model ends its mirror's media, then its session.
        if (c.family == Family::androidPhone)
            listPhone(c,
                      c.went == Went::offline ? std::optional(AndroidPhone::State::offline) : std::nullopt);
        else
            listSimulator(c,
                          c.went == Went::shutDown ? std::optional(SimulatorState::shutdown) : std::nullopt);
        m.media().endDeviceMedia(c.udid);
        AppModelMediaTestAccess::removeSession(m, c.udid);
        ASSERT_TRUE(MainQueue::runUntil([&] { return !AppModelMediaTestAccess::finishing(m, c.udid); }));

        const auto stopped = call(tt::stopRecording, nullptr, device, agent);
        EXPECT_EQ(stopped.rfind("Saved " + c.name + "'s recording (", 0), 0u) << stopped;
        EXPECT_NE(
            stopped.find("): " + file + "\nThe recording ended when " + c.ending + ", before this stop."),
            std::string::npos)
            << stopped;
        EXPECT_GE(picturesIn(file), 1);
        // Told once: the next stop finds nothing to save.
        EXPECT_EQ(call(tt::stopRecording, nullptr, device, agent).rfind("failed: ", 0), 0u);
    }
}
