/*
 * Answers a clang command line without compiling: it recognises the source by its text and writes
 * a copy of a ready-made program with a note appended that says which tool it is to be.
 * simulatorClang first sorts the words into output, entitlements and sources, then has the source
 * identified, the granted entitlements read and the result written. Failures leave as a ToolExit
 * that carries text in the manner of xcrun, clang or ld.
 */
#include "SimulatorClang.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "ToolExit.h"
#include "protocols/plist/PropertyList.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "platform/InstallLayout.h"
#include "simtool/SimulatorToolImage.h"

namespace tolvane::standin {

namespace fs = std::filesystem;

namespace {

// Ends in the comma before the file name, so what follows the prefix in the word is the property
// list's path.
constexpr std::string_view entitlementsOption = "-Wl,-sectcreate,__TEXT,__entitlements,";

// The position is always 1:1, as the source is only searched and there is no real place to point
// to.
ToolExit compileError(const std::string& file, const std::string& message) {
    return ToolExit{1, "", fmt::format("{}:1:1: error: {}\n1 error generated.\n", file, message)};
}

ToolExit driverError(const std::string& message) {
    return ToolExit{1, "", fmt::format("clang: error: {}\n", message)};
}

std::string readAll(const fs::path& file) {
    auto contents = paths::readContents(file);
    if (!contents) throw driverError(fmt::format("no such file or directory: '{}'", file.string()));
    return std::move(*contents);
}

// The tool a source is, by what only that tool's source calls.
std::optional<std::string> toolOfSource(const std::string& source) {
    // A tool is recognised only if all its calls occur in the source, as plain text anywhere,
    // comments included. Changing the helper's source so that one of them disappears makes it
    // unknown here.
    struct Mark {
        const char* tool;
        std::vector<const char*> calls;
    };
    static const Mark marks[] = {
        {"fold", {"SBFDisplayToolSwapSettingsFromArguments", "SBSDisplayToolService", "swapDisplayWithSettings:"}},
        {"open-app", {"FBSOpenApplicationService", "openApplication:withOptions:completion:"}},
    };
    for (const auto& mark : marks) {
        bool all = true;
        for (const char* call : mark.calls) all = all && source.find(call) != std::string::npos;
        if (all) return mark.tool;
    }
    return std::nullopt;
}

// The keys the entitlements property list grants (set to true).
std::vector<std::string> grantedKeys(const fs::path& plist) {
    // Read outside the try block, so a missing file is reported as clang's "no such file" and not
    // as a malformed one.
    auto bytes = readAll(plist);
    std::vector<std::string> keys;
    try {
        auto list = PropertyList::read(std::string_view(bytes));
        const auto* dictionary = list.dictionary();
        if (!dictionary) throw std::runtime_error("not a dictionary");
        // Only a boolean true counts as granted; keys set to false, text or an array are left out.
        for (const auto& [key, value] : *dictionary)
            if (const bool* granted = value.boolean(); granted && *granted) keys.push_back(key);
    } catch (const std::exception& error) {
        throw ToolExit{1, "", fmt::format("ld: malformed entitlements file '{}': {}\n", plist.string(), error.what())};
    }
    return keys;
}

fs::path toolProgram() {
    return InstallLayout::programPath().value_or(fs::path()).parent_path() / "tolvane-simtool";
}

}  // namespace

void simulatorClang(const std::vector<std::string>& words) {
    if (words.size() < 3 || words[0] != "--sdk" || words[2] != "clang")
        throw ToolExit{64, "", "xcrun: error: the simulator SDK offers only clang here\n"};
    if (words[1] != "iphonesimulator")
        throw ToolExit{1, "", fmt::format("xcrun: error: SDK \"{}\" cannot be located\n", words[1])};
    std::optional<fs::path> output, entitlements;
    std::vector<fs::path> sources;
    for (std::size_t i = 3; i < words.size(); ++i) {
        const auto& word = words[i];
        // Moves the loop past the option's value. Without that, the UIKit of "-framework UIKit"
        // would be taken for a second source file.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= words.size()) throw driverError(fmt::format("argument to '{}' is missing", word));
            return words[++i];
        };
        if (word == "-o") {
            output = value();
        } else if (word == "-arch" || word == "-framework") {
            value();
        } else if (word.starts_with(entitlementsOption)) {
            entitlements = word.substr(entitlementsOption.size());
        } else if (word.starts_with("-")) {
            // -fobjc-arc, -mios-simulator-version-min=…: nothing to do here.
        } else {
            sources.push_back(word);
        }
    }
    if (sources.empty()) throw driverError("no input files");
    if (sources.size() > 1) throw driverError("the simulator tools are built from one source file each");
    if (!output) throw driverError("no output file (-o) given");
    const auto& source = sources.front();
    // Comes before the entitlements and the tool program are read, so an unknown source is the
    // error shown even if those are missing too.
    auto tool = toolOfSource(readAll(source));
    if (!tool) throw compileError(source.string(), "this stand-in compiles only the tools it knows by their source");
    simtool::ToolNote note{*tool, entitlements ? grantedKeys(*entitlements) : std::vector<std::string>{}};

    const auto program = paths::readContents(toolProgram());
    if (!program) throw ToolExit{1, "", fmt::format("ld: the tool program {} is missing\n", toolProgram().string())};
    try {
        // The note goes after the program's own bytes, and the mode makes the output executable.
        writeFileReplacing(*output, *program + simtool::noteBytes(note), 0755);
    } catch (const std::system_error&) {
        throw ToolExit{1, "", fmt::format("ld: can't write output file: {}\n", output->string())};
    }
}

}  // namespace tolvane::standin
