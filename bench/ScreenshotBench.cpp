// take_screenshot end to end: a tools/call over HTTP to our MCP server,
// served by the tool table over a booted virtual iPhone with a 1179x2556
// screen, until the JPEG is in the client's hands (p50 and p99 as
// counters). And the screen recorder fed 1179x2556 pictures back to back,
// each one waited for: the frames it encodes per second and the process's
// CPU time per frame.
//
// The stand-in xcrun and the device program are the ones built beside this
// program; the simulator lives in a temporary folder of its own.
//
//   build-release/bin/ScreenshotBench
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "BenchSimulators.h"
#include "media/ScreenRecorder.h"
#include "mcp/MCPServer.h"
#include "simdevice/Screens.h"
#include "support/SimHomeAgentHost.h"
#include "tools/ToolTable.h"

namespace tolvane {
namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* shotToken = "bench-screenshot-5c1e";
constexpr int screenWidth = 1179, screenHeight = 2556;

// A keep-alive MCP session over libcurl: initialize and
// notifications/initialized when made.
class ShotSession {
public:
    explicit ShotSession(std::uint16_t port) : url_("http://127.0.0.1:" + std::to_string(port) + "/mcp") {
        curl_ = curl_easy_init();
        if (!curl_) throw std::runtime_error("curl_easy_init failed");
        post(json{{"jsonrpc", "2.0"},
                  {"id", 0},
                  {"method", "initialize"},
                  {"params",
                   {{"protocolVersion", "2025-06-18"},
                    {"capabilities", json::object()},
                    {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}}
                 .dump());
        if (sessionId_.empty()) throw std::runtime_error("initialize gave no session: " + body_);
        post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }
    ~ShotSession() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }
    ShotSession(const ShotSession&) = delete;
    ShotSession& operator=(const ShotSession&) = delete;

    // One take_screenshot; throws unless an image came back.
    void takeScreenshot() {
        post(R"({"jsonrpc":"2.0","id":)" + std::to_string(++lastId_) +
             R"(,"method":"tools/call","params":{"name":"take_screenshot","arguments":{}}})");
        if (body_.find(R"("type":"image")") == std::string::npos)
            throw std::runtime_error("take_screenshot answered: " + body_.substr(0, 400));
    }
    const std::string& lastAnswer() const { return body_; }

private:
    void post(const std::string& body) {
        body_.clear();
        curl_slist_free_all(headers_);
        headers_ = nullptr;
        headers_ = curl_slist_append(headers_, (std::string("Authorization: Bearer ") + shotToken).c_str());
        headers_ = curl_slist_append(headers_, "Accept: application/json, text/event-stream");
        headers_ = curl_slist_append(headers_, "Content-Type: application/json");
        if (!sessionId_.empty()) {
            headers_ = curl_slist_append(headers_, ("Mcp-Session-Id: " + sessionId_).c_str());
            headers_ = curl_slist_append(headers_, "MCP-Protocol-Version: 2025-06-18");
        }
        curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &ShotSession::received);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &ShotSession::header);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
        const auto result = curl_easy_perform(curl_);
        if (result != CURLE_OK) throw std::runtime_error(std::string("POST failed: ") + curl_easy_strerror(result));
    }
    static std::size_t received(char* data, std::size_t size, std::size_t count, void* self) {
        static_cast<ShotSession*>(self)->body_.append(data, size * count);
        return size * count;
    }
    static std::size_t header(char* data, std::size_t size, std::size_t count, void* self) {
        std::string line(data, size * count);
        constexpr std::string_view name = "mcp-session-id:";
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.data(), name.size()) == 0) {
            auto value = line.substr(name.size());
            value.erase(0, value.find_first_not_of(' '));
            value.erase(value.find_last_not_of("\r\n ") + 1);
            static_cast<ShotSession*>(self)->sessionId_ = value;
        }
        return size * count;
    }

    std::string url_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string sessionId_;
    std::string body_;
    std::int64_t lastId_ = 0;
};

// A booted iPhone whose screen is 1179x2556 pixels at 3x, served by our MCP
// server with the tool table over it.
class ShotServer {
public:
    static ShotServer& shared() {
        static ShotServer server;
        return server;
    }
    ~ShotServer() {
        server_->stop();
        host_.reset();
    }
    std::uint16_t port() const { return server_->port(); }

private:
    ShotServer() {
        const auto udid = home_.createIPhone("Shot iPhone");
        auto screens = json::parse(simdevice::seedScreensJson("iPhone18,3"));
        screens["displays"][0]["pixels"] = {screenWidth, screenHeight};
        const auto file = simdevice::screensFile(std::filesystem::path(std::getenv("TOLVANE_SIM_HOME")) / "devices" /
                                                 udid / "data");
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << screens.dump();
        home_.xcrun({"simctl", "boot", udid});
        host_ = std::make_shared<testing::SimHomeAgentHost>();
        server_ = MCPServer::create(0, shotToken, "tolvane", "1.0", TolvaneTools::instructions());
        TolvaneTools::registerTools(server_, host_);
        server_->start();
    }

    bench::StandInHome home_;  // first made, last gone
    std::shared_ptr<testing::SimHomeAgentHost> host_;
    std::shared_ptr<MCPServer> server_;
};

void TakeScreenshotThroughTheServer(benchmark::State& state) {
    ShotSession session(ShotServer::shared().port());
    // The first call starts the device's engine and waits for its picture;
    // its answer shows that the screen is the one asked for.
    session.takeScreenshot();
    if (session.lastAnswer().find("393x852 points") == std::string::npos)
        throw std::runtime_error("not a 1179x2556 screen at 3x: " + session.lastAnswer().substr(0, 400));
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        session.takeScreenshot();
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds.push_back(elapsed);
    }
    state.counters["p50_ms"] = bench::percentile(seconds, 0.5) * 1000;
    state.counters["p99_ms"] = bench::percentile(seconds, 0.99) * 1000;
}
BENCHMARK(TakeScreenshotThroughTheServer)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A screen-sized picture with a bar that moves a little each frame, as a
// scrolling list changes a screen, so the encoder has real work.
std::vector<std::shared_ptr<const RGBAImage>> movingPictures(int count) {
    std::vector<std::shared_ptr<const RGBAImage>> pictures;
    for (int i = 0; i < count; ++i) {
        auto picture = std::make_shared<RGBAImage>();
        picture->width = screenWidth;
        picture->height = screenHeight;
        picture->pixels.assign(picture->bytesPerRow() * screenHeight, 0xf0);
        for (int y = 0; y < screenHeight; ++y) {
            auto* row = picture->pixels.data() + y * picture->bytesPerRow();
            const bool bar = (y + 24 * i) % 240 < 60;
            for (int x = 0; x < screenWidth; ++x) {
                row[4 * x] = static_cast<std::uint8_t>(bar ? 20 : (x * 255 / screenWidth));
                row[4 * x + 1] = static_cast<std::uint8_t>(bar ? 90 : (y * 255 / screenHeight));
                row[4 * x + 2] = static_cast<std::uint8_t>(bar ? 200 : 128);
                row[4 * x + 3] = 255;
            }
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

void RecorderEncodesScreenFrames(benchmark::State& state) {
    const auto pictures = movingPictures(10);
    char folder[] = "/tmp/tolvane-bench-recording-XXXXXX";
    if (!::mkdtemp(folder)) throw std::runtime_error("can't make a temporary folder");
    std::int64_t frames = 0;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        ScreenRecorder recorder(std::filesystem::path(folder) / "bench.mp4");
        const auto start = SteadyClock::now();
        const double cpuStart = processCPUSeconds();
        constexpr int count = 120;
        for (int i = 0; i < count; ++i) {
            MirrorFrame frame;
            frame.picture = pictures[i % pictures.size()];
            recorder.append(std::move(frame), i / 60.0);
            // Each picture is waited for, so none is dropped and the rate is
            // what the encoder keeps up with.
            const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
            while (recorder.framesEncoded() < i + 1 && SteadyClock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        recorder.finish(count / 60.0);
        wall += std::chrono::duration<double>(SteadyClock::now() - start).count();
        cpu += processCPUSeconds() - cpuStart;
        frames += count;
    }
    std::filesystem::remove_all(folder);
    state.counters["frames_per_s"] = static_cast<double>(frames) / wall;
    state.counters["cpu_ms_per_frame"] = cpu / static_cast<double>(frames) * 1000;
}
BENCHMARK(RecorderEncodesScreenFrames)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
