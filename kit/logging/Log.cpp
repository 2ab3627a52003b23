#include "logging/Log.h"

#include <dlfcn.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>
#include <systemd/sd-journal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "foundation/Lock.h"
#include "foundation/Paths.h"
#include "foundation/TextDisplay.h"
#include "logging/LogFile.h"
#include "logging/Redactor.h"
#include "media/FFmpegLibraries.h"
#include "media/MediaLog.h"
#include "platform/BuildInfo.h"

namespace tolvane {

namespace {

struct LogState {
    UnfairLock lock;  // guards the three below, held only briefly
    std::deque<std::string> lines;
    std::shared_ptr<LogFile> file;
    std::function<void(const std::string&)> echo;
};

// Lives for the whole process, so lines logged while it ends still land.
LogState& state() {
    static LogState* s = new LogState;
    return *s;
}

// FFmpeg's errors (an encoder or muxer that fails) land here rather than on
// standard error, from the moment the log is loaded.
const bool ffmpegErrorsLogged = [] {
    FFmpegLibraries::setErrorReceiver([](std::string_view line) { Log::error("FFmpeg: " + std::string(line)); });
    return true;
}();

// So do the media code's own errors (a video decoder that fails).
const bool mediaErrorsLogged = [] {
    MediaLog::setErrorReceiver([](std::string_view line) { Log::error(line); });
    return true;
}();

// The journal's sending function, from libsystemd loaded at the first line
// logged rather than when the program starts: the command-line tool and the
// stdio bridge log nothing on most runs, and the library with the ones it
// brings costs a start about a millisecond. None without the library.
decltype(&sd_journal_sendv_with_location) journalSend() {
    static const auto send = [] () -> decltype(&sd_journal_sendv_with_location) {
        void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        return reinterpret_cast<decltype(&sd_journal_sendv_with_location)>(
            ::dlsym(library, "sd_journal_sendv_with_location"));
    }();
    return send;
}

// Whether the journal's socket is there, looked at again every
// journalRecheck seconds: where no journal runs (containers, CI) every line
// would otherwise pay a failed send, which the library keeps quiet about.
constexpr double journalRecheck = 10;
bool journalListens() {
    static std::atomic<double> checkedUntil{-1};
    static std::atomic<bool> listens{false};
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (now >= checkedUntil.load(std::memory_order_relaxed)) {
        listens.store(::access("/run/systemd/journal/socket", F_OK) == 0, std::memory_order_relaxed);
        checkedUntil.store(now + journalRecheck, std::memory_order_relaxed);
    }
    return listens.load(std::memory_order_relaxed);
}

// The journal, when one answers; without one the message is simply dropped.
void sendToJournal(const std::string& message, Log::Level level) {
    if (!journalListens()) return;
    const auto send = journalSend();
    if (!send) return;
    const std::string text = "MESSAGE=" + message;
    const char* priority = level == Log::Level::error ? "PRIORITY=3" : "PRIORITY=5";
    static constexpr std::string_view subsystem = "SUBSYSTEM=com.vantorel.tolvane";
    static constexpr std::string_view category = "CATEGORY=tolvane";
    std::array<iovec, 4> fields{{
        {const_cast<char*>(text.data()), text.size()},
        {const_cast<char*>(priority), std::char_traits<char>::length(priority)},
        {const_cast<char*>(subsystem.data()), subsystem.size()},
        {const_cast<char*>(category.data()), category.size()},
    }};
    send("CODE_FILE=" __FILE__, "CODE_LINE=" _SD_STRINGIFY(__LINE__), __func__, fields.data(),
         static_cast<int>(fields.size()));
}

std::string indented(const std::string& message) {
    std::string out;
    out.reserve(message.size() + 16);
    for (char c : message) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

void writeLine(std::string_view message, Log::Level level, bool toFile) {
    // A message may quote an agent or a device: what reaches a terminal or
    // the file shows their control characters instead of obeying them.
    const std::string redacted = text::escapedForDisplay(Redactor::redact(message), true);
    sendToJournal(redacted, level);
    const std::string line = Log::timestamp(Clock::shared()->now()) + " " + std::string(rawValue(level)) + " " +
                             indented(redacted);

    auto& s = state();
    std::shared_ptr<LogFile> file;
    std::function<void(const std::string&)> echo;
    s.lock.around([&] {
        s.lines.push_back(line);
        while (s.lines.size() > Log::ringCapacity) s.lines.pop_front();
        if (toFile) file = s.file;
        echo = s.echo;
    });
    if (file) file->append(line);
    if (echo) echo(line);
}

std::shared_ptr<LogFile> currentFile() {
    auto& s = state();
    return s.lock.around([&] { return s.file; });
}

}  // namespace

void Log::write(std::string_view message, Level level) { writeLine(message, level, true); }

std::string Log::timestamp(Clock::WallTime date) {
    using namespace std::chrono;
    const auto since1970 = duration_cast<milliseconds>(date.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(since1970 >= 0 ? since1970 / 1000 : (since1970 - 999) / 1000);
    const auto millis = static_cast<int>(since1970 - static_cast<long long>(seconds) * 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Every line has one: its fields are written digit by digit. The wall
    // clock's nanoseconds span the years 1677 to 2262, four digits each.
    std::string text = "0000-00-00 00:00:00.000";
    const auto put = [&](std::size_t end, int value) {
        for (std::size_t at = end; value > 0; value /= 10) text[--at] = static_cast<char>('0' + value % 10);
    };
    put(4, local.tm_year + 1900);
    put(7, local.tm_mon + 1);
    put(10, local.tm_mday);
    put(13, local.tm_hour);
    put(16, local.tm_min);
    put(19, local.tm_sec);
    put(23, millis);
    return text;
}

std::vector<std::string> Log::recent(std::size_t count) {
    auto& s = state();
    return s.lock.around([&] {
        const std::size_t n = std::min(count, s.lines.size());
        return std::vector<std::string>(s.lines.end() - static_cast<std::ptrdiff_t>(n), s.lines.end());
    });
}

void Log::setEcho(std::function<void(const std::string&)> echo) {
    auto& s = state();
    s.lock.around([&] { s.echo = std::move(echo); });
}

void Log::startFile(const std::filesystem::path& directory, const std::vector<std::string>& header) {
    std::string joined;
    for (const auto& line : header) {
        if (!joined.empty()) joined += '\n';
        joined += Redactor::redact(line);
    }

    // Lines still queued for the file being replaced land before it moves.
    if (auto old = currentFile()) old->flush();

    std::shared_ptr<LogFile> file;
    try {
        // A failing file says so once per run of failures; that line can't
        // go to the file itself.
        file = std::make_shared<LogFile>(directory, joined, LogFile::defaultMaxBytes, [](const std::string& failure) {
            writeLine("log file: " + failure, Level::error, false);
        });
    } catch (const std::exception& e) {
        stopFile();
        error(std::string("log file: ") + e.what());
        return;
    }

    auto& s = state();
    std::shared_ptr<LogFile> replaced = s.lock.around([&] {
        for (const auto& line : s.lines) file->append(line);
        return std::exchange(s.file, file);
    });
    replaced.reset();  // outside the lock: this drains its queue

    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { Log::flush(); }); });
}

void Log::stopFile() {
    auto& s = state();
    std::shared_ptr<LogFile> replaced = s.lock.around([&] { return std::exchange(s.file, nullptr); });
}

void Log::flush() {
    if (auto file = currentFile()) file->flush();
}

std::filesystem::path Log::defaultDirectory() { return paths::tolvaneLogs(); }

std::vector<std::string> Log::basicHeader() {
    const std::string version = BuildInfo::current().version;
    return {fmt::format("==== Tolvane {} ({})", version.empty() ? "?" : version, BuildInfo::buildType())};
}

std::vector<std::filesystem::path> Log::fileURLs() {
    std::vector<std::filesystem::path> urls;
    auto file = currentFile();
    if (!file) return urls;
    for (int launch = 0; launch <= LogFile::earlierLaunches; ++launch) {
        std::error_code ec;
        if (std::filesystem::exists(file->url(launch), ec)) urls.push_back(file->url(launch));
    }
    return urls;
}

std::string Log::currentLaunch() {
    if (auto file = currentFile()) {
        if (auto text = file->contents(0)) return *text;
    }
    std::string joined;
    for (const auto& line : recent(ringCapacity)) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    return joined;
}

std::optional<std::string> Log::previousLaunch() {
    auto file = currentFile();
    if (!file) return std::nullopt;
    return file->contents(1);
}

}  // namespace tolvane
