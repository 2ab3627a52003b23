/*
 * Fills in function names for a report's frames by asking two command-line tools about the built
 * program. Frames of the program's image without a symbol are gathered as pointers into the
 * report, and their distinct offsets go to addr2line first. What that can't name goes to nm's
 * symbol table, and the answers are written back through the pointers. A tool that is missing or
 * fails leaves frames unnamed instead of raising an error.
 */
#include "devicedata/CrashSymbolicator.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devicedata/CrashReport.h"
#include "foundation/Paths.h"
#include "platform/Shell.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::CrashSymbolicator {

namespace fs = std::filesystem;

namespace {

// The debug information fills location and leaves symbolOffset none; the symbol table does the
// reverse.
struct SymbolicatedName {
    std::string symbol;
    std::optional<std::int64_t> symbolOffset;
    std::optional<std::string> location;
};

// Empty lines inside the text are kept, since addr2line's answer is read in pairs, but a line feed
// at the end adds no empty last line: "a\n\nb\n" gives three lines.
std::vector<std::string> symbolicatorLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A status other than 0 and a std::system_error both count as no answer. Other exceptions go on to
// the caller.
std::optional<std::string> symbolicatorRun(const char* tool, const std::vector<std::string>& arguments) {
    try {
        const auto output = Shell::run(tool, arguments, std::nullopt, 60, std::vector<std::uint8_t>{}, false,
                                       std::nullopt, nullptr);
        if (output.status != 0) return std::nullopt;
        return output.stdoutText();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// Function and source line of each offset from the program's debug
// information; offsets it doesn't know are left out.
std::map<std::uint64_t, SymbolicatedName> symbolicatorDebugNames(const fs::path& program,
                                                                  const std::set<std::uint64_t>& offsets) {
    std::map<std::uint64_t, SymbolicatedName> names;
    // "-f" adds the function names and "-C" makes C++ names readable. The offsets must not be
    // empty, as addr2line without addresses reads them from its standard input; symbolicate
    // returns before that can happen.
    std::vector<std::string> arguments{"-f", "-C", "-e", program.string()};
    for (auto offset : offsets) arguments.push_back(fmt::format("0x{:x}", offset));
    const auto output = symbolicatorRun("/usr/bin/addr2line", arguments);
    if (!output) return names;
    // Two lines an address, in order: the function, then "file:line".
    const auto lines = symbolicatorLines(*output);
    std::size_t index = 0;
    // The set is walked in the same ascending order as when the arguments were built, so the n-th
    // pair of lines belongs to the n-th offset.
    for (auto offset : offsets) {
        if (index >= lines.size()) break;
        const auto& function = lines[index];
        const std::string place = index + 1 < lines.size() ? lines[index + 1] : "";
        index += 2;
        // An unknown function is left out of the map, which is what hands its offset on to the
        // symbol table.
        if (function.empty() || function == "??") continue;
        SymbolicatedName name{function, std::nullopt, std::nullopt};
        if (!place.empty() && !place.starts_with("??") && !place.ends_with(":?"))
            name.location = place.substr(place.rfind('/') + 1);
        names[offset] = std::move(name);
    }
    return names;
}

// For each offset, the function symbol at or below it in the program's
// symbol table, and how far past its start the offset lies.
std::map<std::uint64_t, SymbolicatedName> symbolicatorNearestSymbols(const fs::path& program,
                                                                      const std::set<std::uint64_t>& offsets) {
    std::map<std::uint64_t, SymbolicatedName> names;
    if (offsets.empty()) return names;
    // "-n" sorts by address, and the binary search below depends on that order.
    const auto output = symbolicatorRun("/usr/bin/nm", {"-C", "-n", "--defined-only", program.string()});
    if (!output) return names;
    // Symbols come in address order: each offset takes the last one at or below it.
    std::vector<std::pair<std::uint64_t, std::string>> symbols;
    for (const auto& line : symbolicatorLines(*output)) {
        // "<hex address> <type> <name>"
        const auto firstBlank = line.find(' ');
        // In "0000000000001130 T main" the first blank is at 16, the type at 17, the second blank
        // at 18 and the name starts at 19.
        if (firstBlank == std::string::npos || firstBlank + 3 > line.size() || line[firstBlank + 2] != ' ') continue;
        const char type = line[firstBlank + 1];
        // Only code symbols (T, t) and weak ones (W, w) count, so that a data symbol lying closer
        // can't give a frame its name.
        if (type != 'T' && type != 't' && type != 'W' && type != 'w') continue;
        std::uint64_t address = 0;
        try {
            std::size_t used = 0;
            address = std::stoull(line.substr(0, firstBlank), &used, 16);
            // stoull stops quietly at the first character that is no hex digit, so the whole field
            // must have been used.
            if (used != firstBlank) continue;
        } catch (const std::exception&) {
            continue;
        }
        symbols.emplace_back(address, line.substr(firstBlank + 3));
    }
    for (auto offset : offsets) {
        // With symbols at 0x1000 and 0x1100, offset 0x1120 finds the end of the list; the one
        // before it is 0x1100, and the frame reads as that symbol + 32.
        auto after = std::upper_bound(symbols.begin(), symbols.end(), offset,
                                      [](std::uint64_t value, const auto& symbol) { return value < symbol.first; });
        // Nothing lies at or below this offset, or the table is empty.
        if (after == symbols.begin()) continue;
        const auto& symbol = *std::prev(after);
        names[offset] = SymbolicatedName{symbol.second, static_cast<std::int64_t>(offset - symbol.first), std::nullopt};
    }
    return names;
}

// The program inside an app folder: its Info.plist's CFBundleExecutable,
// else the folder's name without its extension; a plain file is the
// program itself.
fs::path symbolicatorProgram(const fs::path& app) {
    // A path that doesn't exist is returned as it is too, and symbolicate then stops because it is
    // no regular file.
    std::error_code error;
    if (!fs::is_directory(app, error)) return app;
    if (auto text = paths::readContents(app / "Info.plist")) {
        // A property list that can't be read or has no such name isn't an error: "Demo.app" then
        // falls back to "Demo.app/Demo".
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
    // These point into the report's own vectors, which must not grow or move until the names are
    // written below.
    std::vector<CrashReport::Frame*> frames;
    auto collect = [&](std::vector<CrashReport::Frame>& list) {
        for (auto& frame : list)
            if (frame.image == imageName && !frame.symbol && frame.imageOffset) frames.push_back(&frame);
    };
    for (auto& thread : report.threads) collect(thread.frames);
    collect(report.lastExceptionBacktrace);
    if (frames.empty()) return 0;
    // Many frames can share an offset; the set asks for it once and keeps the order the tools'
    // answers rely on.
    std::set<std::uint64_t> offsets;
    for (const auto* frame : frames) offsets.insert(*frame->imageOffset);
    auto names = symbolicatorDebugNames(program, offsets);
    std::set<std::uint64_t> unnamed;
    for (auto offset : offsets)
        if (!names.contains(offset)) unnamed.insert(offset);
    // merge doesn't replace entries already there, so the debug information's names stay.
    names.merge(symbolicatorNearestSymbols(program, unnamed));
    int named = 0;
    for (auto* frame : frames) {
        auto found = names.find(*frame->imageOffset);
        if (found == names.end()) continue;
        frame->symbol = found->second.symbol;
        // A name from the debug information has no symbol offset, and the frame then keeps its
        // own.
        if (found->second.symbolOffset) frame->symbolOffset = found->second.symbolOffset;
        if (found->second.location) frame->location = found->second.location;
        ++named;
    }
    return named;
}

}  // namespace tolvane::CrashSymbolicator
