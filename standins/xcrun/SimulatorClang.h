#pragma once
// `xcrun --sdk iphonesimulator clang … -o <out> <source.m>`: the simulator
// SDK's compiler, for the helper tools the framework carries as source.
// A tool it knows by its source becomes a copy of the tool program beside
// this xcrun, noted with the tool's name and the entitlements of the
// `-Wl,-sectcreate,__TEXT,__entitlements,<plist>` option; any other source
// fails as clang would, on standard error.
#include <string>
#include <vector>

namespace tolvane::standin {

// The words after xcrun, "--sdk" first.
void simulatorClang(const std::vector<std::string>& words);

}  // namespace tolvane::standin
