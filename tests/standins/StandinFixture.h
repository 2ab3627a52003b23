/*
 * Gives each test a simulator home and a launchd folder of its own, named to the child processes
 * through environment variables that last as long as the fixture. Calls go down one path: the
 * helpers build simctl words, simctl() puts the tool's name in front, and xcrun() runs the child
 * and gathers its status and output. State passes between calls only through files in the home,
 * which is also where a test puts fault rules and reads back the invocations. The simulators are
 * shut down in TearDown, before the members that remove the folders are destroyed.
 */
#pragma once
// Runs the built stand-in xcrun as a real child over a simulator home of the
// test's own, through the framework's Shell.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "platform/Shell.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::testing {

struct XcrunRun {
    int status = 0;
    std::string out;
    std::string err;
    bool timedOut = false;
};

// A derived fixture with a TearDown of its own must call this one too, or launched apps outlive
// the test.
class StandinTest : public ::testing::Test {
protected:
    TempDir home;
    TempDir launchdRoot;
    ScopedEnv homeEnv{"TOLVANE_SIM_HOME", home.path().string()};
    ScopedEnv launchdEnv{"TOLVANE_SIM_LAUNCHD_ROOT", launchdRoot.path().string()};

    static std::string xcrunPath() { return binPath("xcrun").string(); }

    // Apps a test launched stop with their simulators.
    void TearDown() override { xcrun({"simctl", "shutdown", "all"}); }

    // An empty input string is still an input, of no bytes; only nullopt leaves it unset. Failure
    // is not checked here, so tests can look at refusals and timeouts.
    XcrunRun xcrun(const std::vector<std::string>& arguments, std::optional<std::string> input = std::nullopt,
                   double timeout = 20, std::optional<std::map<std::string, std::string>> extraEnvironment = {}) {
        std::optional<std::vector<std::uint8_t>> bytes;
        if (input) bytes.emplace(input->begin(), input->end());
        std::optional<std::map<std::string, std::string>> environment;
        if (extraEnvironment) {
            environment.emplace();
            // Extra variables are laid over a full copy of the test's environment, so the folders
            // set by homeEnv and launchdEnv stay known to the child. Entries are split at the
            // first equals sign: "A=b=c" gives A the value "b=c".
            for (char** e = environ; *e; ++e) {
                std::string entry(*e);
                auto equals = entry.find('=');
                if (equals != std::string::npos) (*environment)[entry.substr(0, equals)] = entry.substr(equals + 1);
            }
            // Comes after the copy so that an extra variable wins over an inherited one of the
            // same name.
            for (const auto& [name, value] : *extraEnvironment) (*environment)[name] = value;
        }
        auto output = Shell::run(xcrunPath(), arguments, std::nullopt, timeout, bytes, false, environment, nullptr);
        return {output.status, output.stdoutText(), output.stderrText(), output.timedOut};
    }
    XcrunRun simctl(std::vector<std::string> words, std::optional<std::string> input = std::nullopt) {
        words.insert(words.begin(), "simctl");
        return xcrun(words, std::move(input));
    }
    // Runs a simctl command that must succeed; its standard output.
    std::string ok(std::vector<std::string> words, std::optional<std::string> input = std::nullopt) {
        // simctl() gets a copy, so the first word is still the subcommand when the message below
        // names it. A failure is recorded but doesn't stop the test, and the output is returned
        // all the same.
        auto run = simctl(words, std::move(input));
        EXPECT_EQ(run.status, 0) << words.front() << ": " << run.err;
        return run.out;
    }
    std::string create(const std::string& name, const std::string& type = "iPhone 17 Pro",
                       std::optional<std::string> runtime = std::nullopt) {
        std::vector<std::string> words{"create", name, type};
        if (runtime) words.push_back(*runtime);
        auto out = ok(words);
        // Cuts the newline after the printed udid, which later commands take as an argument. After
        // a create that printed nothing the result is empty.
        return out.empty() ? out : out.substr(0, out.size() - 1);
    }
    std::string booted(const std::string& name, const std::string& type = "iPhone 17 Pro") {
        auto udid = create(name, type);
        ok({"boot", udid});
        return udid;
    }
    nlohmann::json list() { return nlohmann::json::parse(ok({"list", "-j"})); }
    // A device's entry in `list -j`, or null.
    nlohmann::json listed(const std::string& udid) {
        // Held in a variable because the loops refer into it.
        auto all = list();
        for (const auto& [runtime, devices] : all["devices"].items()) {
            for (const auto& d : devices) {
                if (d["udid"] == udid) return d;
            }
        }
        return nullptr;
    }
    // A .app folder whose Info.plist holds `info`, in a folder of its own.
    std::filesystem::path appBundle(const std::string& name, const PlistDictionary& info) {
        // Each bundle sits in a folder named after it, and a second call with the same name
        // replaces its Info.plist.
        auto folder = bundles.path() / name / (name + ".app");
        std::filesystem::create_directories(folder);
        writeFile(folder / "Info.plist", PropertyList(info).xml());
        return folder;
    }
    TempDir bundles;

    // Replaces the rules of any earlier call; they don't add up.
    void faults(const nlohmann::json& rules) { writeFile(home / "faults.json", rules.dump()); }
    // The log holds one JSON value to a line, returned in the file's order; a line that isn't JSON
    // throws.
    std::vector<nlohmann::json> invocations() {
        std::vector<nlohmann::json> lines;
        std::istringstream in(readFile(home / "invocations.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
};

}  // namespace tolvane::testing
