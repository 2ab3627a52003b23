#include "devicedata/CrashSymbolicator.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devicedata/CrashReport.h"
#include "foundation/Paths.h"
#include "foundation/Shell.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::CrashSymbolicator {

namespace fs = std::filesystem;

namespace {

struct SymbolicatedName {
    std::string symbol;
    std::optional<std::string> location;
};

// The program inside an app folder: its Info.plist's CFBundleExecutable,
// else the folder's name without its extension; a plain file is the
// program itself.
fs::path symbolicatorProgram(const fs::path& app) {
    std::error_code error;
    if (!fs::is_directory(app, error)) return app;
    if (auto text = paths::readContents(app / "Info.plist")) {
        try {
            const auto list = PropertyList::read(*text);
            if (const auto* info = list.dictionary())
                if (const auto* name = info->find("CFBundleExecutable"); name && name->string())
                    return app / *name->string();
        } catch (const std::exception&) {
        }
    }
    return app / app.stem();
}

}  // namespace

int symbolicate(CrashReport& report, const fs::path& app) {
    const auto program = symbolicatorProgram(app);
    std::error_code error;
    if (!fs::is_regular_file(program, error)) return 0;
    const auto imageName = program.filename().string();
    std::vector<CrashReport::Frame*> frames;
    auto collect = [&](std::vector<CrashReport::Frame>& list) {
        for (auto& frame : list)
            if (frame.image == imageName && !frame.symbol && frame.imageOffset) frames.push_back(&frame);
    };
    for (auto& thread : report.threads) collect(thread.frames);
    collect(report.lastExceptionBacktrace);
    if (frames.empty()) return 0;
    std::set<std::uint64_t> offsets;
    for (const auto* frame : frames) offsets.insert(*frame->imageOffset);
    std::vector<std::string> arguments{"-f", "-C", "-e", program.string()};
    for (auto offset : offsets) arguments.push_back(fmt::format("0x{:x}", offset));
    Shell::Output output;
    try {
        output = Shell::run("/usr/bin/addr2line", arguments, std::nullopt, 60, std::vector<std::uint8_t>{}, false,
                            std::nullopt, nullptr);
    } catch (const std::system_error&) {
        return 0;
    }
    if (output.status != 0) return 0;
    // Two lines an address, in order: the function, then "file:line".
    std::vector<std::string> lines;
    const auto text = output.stdoutText();
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::map<std::uint64_t, SymbolicatedName> names;
    std::size_t index = 0;
    for (auto offset : offsets) {
        if (index >= lines.size()) break;
        const auto& function = lines[index];
        const std::string place = index + 1 < lines.size() ? lines[index + 1] : "";
        index += 2;
        if (function.empty() || function == "??") continue;
        SymbolicatedName name{function, std::nullopt};
        if (!place.empty() && !place.starts_with("??")) name.location = place.substr(place.rfind('/') + 1);
        names[offset] = std::move(name);
    }
    int named = 0;
    for (auto* frame : frames) {
        auto found = names.find(*frame->imageOffset);
        if (found == names.end()) continue;
        frame->symbol = found->second.symbol;
        if (found->second.location) frame->location = found->second.location;
        ++named;
    }
    return named;
}

}  // namespace tolvane::CrashSymbolicator
