// The ordinary build's driver for the fuzz targets:
//
//   fuzz-replay <target> input-or-folder...
//
// Every file named, and every file in the folders named, goes once through
// the target's entry point, as libFuzzer would give it; the empty input
// goes first. A reader that crashes, aborts or fails a fuzz check on one of
// its kept inputs fails the test that runs this, and the last input named
// on standard error is the one. The sanitized libFuzzer build (scripts/fuzz)
// is what searches for new inputs; this only keeps the found ones passing in
// every test run.
#include "fuzz/FuzzReplay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace {

std::vector<std::filesystem::path> replayInputs(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        // libFuzzer's own flags (a target's initialiser may add some) say
        // nothing here.
        if (argv[i][0] == '-') continue;
        const std::filesystem::path named(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(named, error)) {
            std::vector<std::filesystem::path> found;
            for (const auto& entry : std::filesystem::directory_iterator(named)) {
                if (entry.is_regular_file()) found.push_back(entry.path());
            }
            // Name order, so that a failing run names the same input again.
            std::sort(found.begin(), found.end());
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else {
            inputs.push_back(named);
        }
    }
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s target input-or-folder...\n", argv[0]);
        return 2;
    }
    const auto& targets = tolvane::fuzz::replayTargets();
    const auto target = std::find_if(targets.begin(), targets.end(), [&](const auto& candidate) {
        return std::strcmp(candidate.name, argv[1]) == 0;
    });
    if (target == targets.end()) {
        std::fprintf(stderr, "no fuzz target %s\n", argv[1]);
        return 2;
    }
    // The target sees the program and its inputs, as under libFuzzer.
    argv[1] = argv[0];
    --argc;
    ++argv;
    if (target->initialize) target->initialize(&argc, &argv);
    const auto inputs = replayInputs(argc, argv);
    // libFuzzer hands even the empty input over as a valid pointer, and
    // some readers' libraries insist on one.
    static const std::uint8_t nothing = 0;
    target->testOneInput(&nothing, 0);
    for (const auto& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 2;
        }
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                              std::istreambuf_iterator<char>());
        std::fprintf(stderr, "input %s (%zu bytes)\n", input.c_str(), bytes.size());
        target->testOneInput(bytes.data(), bytes.size());
    }
    std::fprintf(stderr, "%zu inputs passed\n", inputs.size() + 1);
    return 0;
}
