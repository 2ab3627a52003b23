#pragma once
// The fuzz targets as the replay driver of the ordinary build knows them:
// each one's entry point and, where it has one, its initialiser, under its
// name. The table is generated with the build.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane::fuzz {

struct ReplayTarget {
    const char* name;
    int (*testOneInput)(const std::uint8_t* data, std::size_t size);
    int (*initialize)(int* argc, char*** argv);
};

const std::vector<ReplayTarget>& replayTargets();

}  // namespace tolvane::fuzz
