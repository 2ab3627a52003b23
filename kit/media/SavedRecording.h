#pragma once
// A screen recording as its stop tells it: the movie saved, and how the
// recording ended when the stop didn't end it (its device went, its disk
// filled), in sentences for the agent.
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane {

struct SavedRecording {
    std::filesystem::path movie;
    std::vector<std::string> endings;
};

}  // namespace tolvane
