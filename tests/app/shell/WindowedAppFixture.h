#pragma once
// The windowed app as a person runs it, for the tests that drive it: the
// real program on an X display of the test's own, in a home of its own with
// the stand-ins' simulators, driven with xdotool, its screen read with the
// app's own text recogniser, and the devices asked through tolvane-cli.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <deque>
#include <csignal>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "AppTestHome.h"
#include "ChildProcess.h"
#include "StandInSimulators.h"
#include "TestSupport.h"
#include "XvfbDisplay.h"
#include "catalog/DeviceCatalog.h"
#include "engine/TextRecognizer.h"
#include "frames/FrameResolution.h"
#include "foundation/Geometry.h"
#include "foundation/Text.h"
#include "media/ImageEncoding.h"
#include "media/RGBAImage.h"

namespace tolvane::testing {

struct WindowedAppFixture : ::testing::Test, AppTestHome {
    ScopedEnv cliDir{"TOLVANE_CLI_DIR", (dir / "cli").string()};
    ScopedEnv headless{"TOLVANE_HEADLESS", nullptr};
    ScopedEnv appPath{"TOLVANE_APP", binPath("Tolvane").string()};
    int cliRuns = 0;
    StandInSimulators simulators;
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<ChildProcess> app;
    // The last pictures read and their lines: a wait on the screen reads it
    // over and over, mostly unchanged, and the recogniser reads the same
    // pixels the same way every time, at a second or more of a core each.
    struct Reading {
        std::shared_ptr<const RGBAImage> picture;
        std::vector<UIElementInfo> lines;
    };
    mutable std::deque<Reading> readings;

    // The test display's screen, WIDTHxHEIGHTxDEPTH: a fixture's
    // constructor may set another before the display starts.
    std::string screenSize = "1600x1000x24";
    // Whether the screen can change size while the app runs (resize()).
    bool resizableScreen = false;

    void SetUp() override { display = std::make_unique<XvfbDisplay>(dir / "x", screenSize, resizableScreen); }
    void TearDown() override {
        if (app) {
            app->signal(SIGTERM);
            app->waitForEnd(std::chrono::seconds(30));
        }
    }

    // Starts the app with `arguments` after its name.
    void start(const std::vector<std::string>& arguments = {}) {
        std::filesystem::create_directories(dir / "app");
        std::vector<std::string> line{"Tolvane"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        app = std::make_unique<ChildProcess>(binPath("Tolvane"), line, dir / "app");
    }

    // Starts the app with `settings` as its defaults and, given a device's
    // name, waits until the app's tools list it.
    void startWith(const nlohmann::json& settings, const std::string& device = {},
                   std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::filesystem::create_directories(dir / "config" / "Tolvane");
        writeFile(dir / "config" / "Tolvane" / "defaults.json", settings.dump());
        start();
        if (device.empty()) return;
        ASSERT_TRUE(waitUntil(
            [&] {
                return cli({"call", "list_devices"}).find(device) != std::string::npos;
            },
            timeout))
            << cli({"call", "list_devices"}) << app->standardError();
    }

    // The mirroring server's file isn't shipped: the virtual Android phone
    // takes any file under its name, as this one.
    std::filesystem::path scrcpyServerFile() const {
        const auto file = dir / "scrcpy-server";
        writeFile(file, std::string("PK\x03\x04placeholder", 15));
        return file;
    }

    // The tests' Android project, copied into the test's folder, whose build
    // goes on until it is stopped: its folder.
    std::filesystem::path endlessAndroidProject() const {
        const auto project = dir / "Shop";
        std::filesystem::copy(std::filesystem::path(builtSourceDir()) / "tests/support/AndroidShopProject", project,
                              std::filesystem::copy_options::recursive);
        writeFile(project / "gradlew", "#!/bin/sh\necho '> Task :app:preBuild'\nexec sleep 600\n");
        std::filesystem::permissions(project / "gradlew", std::filesystem::perms::owner_all);
        return project;
    }

    // The app's log of this run, for failures.
    std::string appLog() const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "state"))
            if (entry.is_regular_file()) text += readFile(entry.path());
        return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
    }
    // tolvane-cli against this run's app: its standard output.
    std::string cli(std::vector<std::string> words) {
        const auto folder = dir / ("cli-run" + std::to_string(++cliRuns));
        std::filesystem::create_directories(folder);
        words.insert(words.begin(), "tolvane-cli");
        words.push_back("--no-launch");
        ChildProcess child(binPath("tolvane-cli"), words, folder);
        if (!child.waitForEnd(std::chrono::seconds(90))) return {};
        return child.standardOutput();
    }
    // Waits until what the device shows (as the app's tools read it from
    // the device) holds `text`, or no longer holds it.
    bool deviceShows(const std::string& text, bool shown = true) {
        return waitUntil([&] { return (cli({"call", "list_elements"}).find(text) != std::string::npos) == shown; },
                         std::chrono::seconds(60));
    }
    // Focuses the window and presses keys there, as a person does.
    void press(const std::string& window, const std::string& keys) {
        display->run({"xdotool", "windowfocus", "--sync", window});
        display->run({"xdotool", "key", "--clearmodifiers", keys});
    }
    // Moves the pointer there and clicks `button` (`clicks` times, close
    // together, as a double-click) in one run of xdotool: the server takes
    // its requests in order, so the click lands where the pointer went, and
    // no pause between two runs on a busy machine parts a double-click. (A
    // move with --sync to where the pointer already is waits 15 s for a
    // motion that never comes.)
    void clickAt(int x, int y, int button = 1, int clicks = 1) {
        std::vector<std::string> command{"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click"};
        if (clicks > 1) command.insert(command.end(), {"--repeat", std::to_string(clicks), "--delay", "30"});
        command.push_back(std::to_string(button));
        display->run(command);
    }
    // The recogniser sometimes splits a word of a larger type in two ("wi
    // ndow"): the line that holds the text once blanks and case are aside.
    static std::optional<UIElementInfo> findIgnoringBlanks(const std::string& text,
                                                          const std::vector<UIElementInfo>& lines) {
        const auto squeezed = [](std::string s) {
            std::erase_if(s, [](char c) { return c == ' '; });
            for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        const auto wanted = squeezed(text);
        for (const auto& line : lines)
            if (squeezed(line.label).find(wanted) != std::string::npos) return line;
        return std::nullopt;
    }
    // Where a text shows on the screen now (its centre), once it does.
    std::optional<std::pair<int, int>> findText(const std::string& text, const std::string& name) {
        std::optional<std::pair<int, int>> at;
        readUntil([&] {
            const auto lines = screenText(name);
            auto found = TextRecognizer::find(text, lines);
            if (!found) found = findIgnoringBlanks(text, lines);
            if (!found) return false;
            at = std::make_pair(static_cast<int>(found->frame.origin.x + found->frame.size.width / 2),
                                static_cast<int>(found->frame.origin.y + found->frame.size.height / 2));
            if (const auto part = partHolding(text, *found, name)) at = part;
            return true;
        });
        return at;
    }
    // The recogniser reads as one line things that merely share a row (a
    // button's title with an icon at the window's other side, or with the
    // inspector's line at that height), and that line's middle lies between
    // them, on neither. A line that holds more than `text` is parted where
    // a blank wider than twice its height lies between what is drawn in it,
    // and the middle of the part whose own reading holds the text is where
    // it shows. Nothing when the line holds nothing else, or no part does.
    std::optional<std::pair<int, int>> partHolding(const std::string& text, const UIElementInfo& line,
                                                   const std::string& name) const {
        if (text::lowercased(line.label) == text::lowercased(text)) return std::nullopt;
        const auto bytes = readFile(artifactPath(name));
        const auto picture = ImageEncoding::decodePNG(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        if (!picture) return std::nullopt;
        const int top = std::max(0, int(line.frame.minY()));
        const int bottom = std::min(picture->height, int(std::ceil(line.frame.maxY())));
        const int left = std::max(0, int(line.frame.minX()));
        const int right = std::min(picture->width, int(std::ceil(line.frame.maxX())));
        const int height = bottom - top;
        if (height <= 0 || right <= left) return std::nullopt;
        const auto luma = [&](int x, int y) { return lumaAt(*picture, x, y); };
        // A column holds something drawn where its pixels differ.
        const auto drawn = [&](int x) {
            int least = 255, most = 0;
            for (int y = top; y < bottom; ++y) {
                least = std::min(least, luma(x, y));
                most = std::max(most, luma(x, y));
            }
            return most - least > 40;
        };
        std::vector<std::pair<int, int>> parts;  // [start, end) of what is drawn, blanks wider than 2 heights apart
        for (int x = left; x < right; ++x) {
            if (!drawn(x)) continue;
            if (!parts.empty() && x - parts.back().second <= 2 * height)
                parts.back().second = x + 1;
            else
                parts.emplace_back(x, x + 1);
        }
        if (parts.size() < 2) return std::nullopt;
        for (const auto& [start, end] : parts) {
            // Each part read on its own, with a margin of the line's height
            // around it, at twice its size: a few words in small type.
            const int x0 = std::max(0, start - height), x1 = std::min(picture->width, end + height);
            const int y0 = std::max(0, top - height), y1 = std::min(picture->height, bottom + height);
            const auto read = readText(cropped(*picture, x0, y0, x1 - x0, y1 - y0, 2));
            if (TextRecognizer::find(text, read) || findIgnoringBlanks(text, read))
                return std::make_pair((start + end) / 2, (top + bottom) / 2);
        }
        return std::nullopt;
    }

    // The lines the app's own recogniser reads in a picture (or part of the
    // screen), in the picture's pixels; a picture read lately is not read
    // again.
    std::vector<UIElementInfo> readText(std::shared_ptr<const RGBAImage> picture) const {
        for (const auto& reading : readings)
            if (reading.picture->width == picture->width && reading.picture->height == picture->height &&
                reading.picture->pixels == picture->pixels)
                return reading.lines;
        auto lines = TextRecognizer::shared().elements(picture, Size{0, 0}, false, {"en"});
        // A screenshot is read as a whole and in up to five parts.
        constexpr std::size_t kept = 12;
        if (readings.size() == kept) readings.pop_back();
        readings.push_front({std::move(picture), lines});
        return lines;
    }

    // The lines of the rectangle of `picture` at (`left`, `top`), read on
    // its own at `scale` times its size, placed in the picture's pixels.
    std::vector<UIElementInfo> readPart(const RGBAImage& picture, int left, int top, int width, int height,
                                        int scale = 1) const {
        left = std::max(0, left);
        top = std::max(0, top);
        width = std::min(width, picture.width - left);
        height = std::min(height, picture.height - top);
        if (width <= 0 || height <= 0) return {};
        auto lines = readText(cropped(picture, left, top, width, height, scale));
        for (auto& line : lines) {
            line.frame.origin.x = line.frame.origin.x / scale + left;
            line.frame.origin.y = line.frame.origin.y / scale + top;
            line.frame.size.width /= scale;
            line.frame.size.height /= scale;
        }
        return lines;
    }

    // The lines of text on the screen now, as the app's own recogniser reads them.
    std::vector<UIElementInfo> screenText(const std::string& name) const {
        const auto file = artifactPath(name);
        display->screenshot(file);
        const auto text = readFile(file);
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        auto picture = ImageEncoding::decodePNG(bytes);
        if (!picture) return {};
        auto lines = readText(picture);
        // A band of the screen read on its own (at `scale` times its size,
        // for small type), its lines placed on the screen.
        const auto readBand = [&](int left, int width, int scale = 1) {
            if (left < 0 || width <= 0 || left + width > picture->width) return;
            for (auto& line : readPart(*picture, left, 0, width, picture->height, scale))
                lines.push_back(std::move(line));
        };
        // The recogniser loses lines of a mirrored device drawn in its dark
        // bezel beside the main window's sidebar (which keeps to the first
        // quarter of the 1280-point window at the screen's left edge), so
        // the screen right of it is read on its own as well; and the
        // sidebar's rows are lost beside the inspector's lines on the same
        // heights, so the sidebar is read on its own too.
        constexpr int sidebarEdge = 1280 / 4;
        readBand(sidebarEdge, picture->width - sidebarEdge);
        readBand(0, sidebarEdge);
        // A window the tests put beside the main one (from 880 on) is read
        // on its own as well, twice its size: its small labels (a turned
        // device's Home Screen in a device window) are lost otherwise.
        constexpr int besideEdge = 880;
        readBand(besideEdge, picture->width - besideEdge, 2);
        // Inside a drawn device frame it loses them too: each lit screen
        // the screen's middle row crosses is read on its own.
        for (const Rect& screen : litScreens(*picture))
            for (auto& line : readPart(*picture, int(screen.minX()), int(screen.minY()), int(screen.width()),
                                       int(screen.height())))
                lines.push_back(std::move(line));
        return lines;
    }
    // A pixel's brightness, 0 to 255.
    static int lumaAt(const RGBAImage& picture, int x, int y) {
        const std::uint8_t* p = picture.pixels.data() + y * picture.bytesPerRow() + 4 * x;
        return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
    }
    // The rectangle of `picture` at (`left`, `top`), `scale` times its size.
    static std::shared_ptr<RGBAImage> cropped(const RGBAImage& picture, int left, int top, int width, int height,
                                              int scale) {
        auto part = std::make_shared<RGBAImage>();
        part->width = width * scale;
        part->height = height * scale;
        part->pixels.resize(part->bytesPerRow() * part->height);
        if (scale == 1) {
            for (int y = 0; y < height; ++y)
                std::copy_n(picture.pixels.data() + (top + y) * picture.bytesPerRow() + left * 4, part->bytesPerRow(),
                            part->pixels.data() + y * part->bytesPerRow());
            return part;
        }
        for (int y = 0; y < part->height; ++y)
            for (int x = 0; x < part->width; ++x)
                std::copy_n(picture.pixels.data() + (top + y / scale) * picture.bytesPerRow() + (left + x / scale) * 4,
                            4, part->pixels.data() + y * part->bytesPerRow() + x * 4);
        return part;
    }
    // The light stretches at least 150 pixels long between dark edges (at
    // least 5 pixels thick, thicker than a letter's stroke) on the screen's
    // middle row, each reaching up and down (along a column just inside its
    // left edge, clear of the text) to the dark edges there.
    static std::vector<Rect> litScreens(const RGBAImage& picture) {
        return litScreens(picture, picture.height / 2);
    }
    // The same along another row (a landscape phone's island cuts its
    // middle row short).
    static std::vector<Rect> litScreens(const RGBAImage& picture, int row) {
        const auto luma = [&](int x, int y) { return lumaAt(picture, x, y); };
        constexpr int dark = 80, light = 200, edge = 5, least = 150;
        std::vector<std::pair<int, int>> edges;  // dark runs on the row: [start, end)
        for (int x = 0; x < picture.width;) {
            if (luma(x, row) >= dark) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < picture.width && luma(x, row) < dark) ++x;
            if (x - start >= edge) edges.emplace_back(start, x);
        }
        std::vector<Rect> screens;
        for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
            int left = edges[i].second, right = edges[i + 1].first;
            while (left < right && luma(left, row) < light) ++left;
            while (right > left && luma(right - 1, row) < light) --right;
            if (right - left < least) continue;
            const int column = left + 6;
            int top = row, bottom = row;
            while (top > 0 && luma(column, top - 1) >= dark) --top;
            while (bottom + 1 < picture.height && luma(column, bottom + 1) >= dark) ++bottom;
            if (top > 0 && bottom + 1 < picture.height && bottom - top >= least)
                screens.emplace_back(left, top, right - left, bottom - top + 1);
        }
        return screens;
    }
    // Where the side button of a mirrored phone of `productType` is drawn
    // (its middle), from where its frame's screen lies lit on the screen now.
    std::optional<std::pair<int, int>> drawnSideButton(const std::string& productType, const std::string& name) const {
        const auto file = artifactPath(name);
        display->screenshot(file);
        const auto text = readFile(file);
        auto picture = ImageEncoding::decodePNG(std::vector<std::uint8_t>(text.begin(), text.end()));
        const auto model = DeviceCatalog::model(productType);
        if (!picture || !model) return std::nullopt;
        const DeviceFrame frame = DeviceCatalog::frame(
            productType, std::nullopt, false, Size{double(model->screenPixels.width), double(model->screenPixels.height)},
            0, false, std::nullopt, std::nullopt, std::nullopt, false);
        const Rect screen = frame.viewScreen();
        for (const Rect& lit : litScreens(*picture)) {
            const double s = lit.width() / screen.width();
            for (const auto& button : frame.buttons)
                if (button.role == DeviceModel::ButtonRole::side)
                    return std::make_pair(int(std::lround(lit.minX() + (button.center.x - screen.minX()) * s)),
                                          int(std::lround(lit.minY() + (button.center.y - screen.minY()) * s)));
        }
        return std::nullopt;
    }
    bool showsText(const std::string& text, const std::string& name) const {
        return showsOneOf({text}, name, 0);
    }
    // Whether the screen shows one of `texts` right of `left`: a picture is
    // known by any of its labels, since the recogniser may lose one of them
    // in a given picture (at a given minute of the status bar's clock).
    bool showsOneOf(const std::vector<std::string>& texts, const std::string& name, int left) const {
        return readUntil([&] {
            const auto lines = screenText(name);
            for (const auto& text : texts) {
                auto found = TextRecognizer::find(text, lines);
                if (!found) found = findIgnoringBlanks(text, lines);
                if (found && found->frame.origin.x >= left) return true;
            }
            return false;
        });
    }

    // Reads the screen until `found` holds: for a minute, and at least three
    // times. One reading of a changing screen takes the recogniser many
    // seconds on a loaded machine, so a minute alone may leave room for only
    // one, taken before the window had drawn what is looked for.
    template <class Found>
    static bool readUntil(Found&& found) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int readings = 1;; ++readings) {
            if (found()) return true;
            if (readings >= 3 && std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
};

}  // namespace tolvane::testing
