// The command line of a run without a window, its arguments separated by
// NUL bytes as the kernel keeps them: parsed, or refused with a message; a
// launch does what parsing said.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "headless/HeadlessOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    std::vector<std::string> arguments;
    const auto line = fuzz::text(data, size);
    for (std::size_t start = 0; start <= line.size();) {
        const auto end = std::min(line.find('\0', start), line.size());
        arguments.emplace_back(line.substr(start, end - start));
        start = end + 1;
    }
    HeadlessOptions::isRequested(arguments);
    HeadlessLaunch::isRequested(
        std::map<std::string, std::string>{{std::string(HeadlessLaunch::environmentKey), arguments.back()}});

    std::optional<HeadlessOptions> parsed;
    std::optional<HeadlessOptions::Failure> failure;
    try {
        parsed = HeadlessOptions::parse(arguments);
    } catch (const HeadlessOptions::Failure& refused) {
        failure = refused;
    }
    std::ostringstream out, err;
    const auto launch = HeadlessOptions::forLaunch(arguments, out, err);
    if (failure) {
        fuzz::check(std::get_if<int>(&launch) && std::get<int>(launch) == HeadlessOptions::badOptionExit &&
                        err.str() == "Tolvane: " + failure->description() + "\n" && out.str().empty(),
                    "a refused command line ends the launch with its message");
        return 0;
    }
    const auto allowable = HeadlessOptions::allowableTools();
    for (const auto& tool : parsed->allowedTools)
        fuzz::check(std::binary_search(allowable.begin(), allowable.end(), tool),
                    "only allowable tools are allowed");
    if (parsed->help)
        fuzz::check(std::get_if<int>(&launch) && std::get<int>(launch) == 0 && !out.str().empty(),
                    "--help prints the usage");
    else
        fuzz::check(std::get_if<HeadlessOptions>(&launch) && std::get<HeadlessOptions>(launch) == *parsed,
                    "a launch runs with the parsed options");
    return 0;
}
