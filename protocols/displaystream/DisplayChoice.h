#pragma once
// Which of a device's displays a mirror shows, chosen from the device's own
// description of each (the device-info service's display list), so that the
// session that streams a display and the engine that lays out its picture
// choose alike.
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::quellink::displaystream::choice {

// The display's "type" as text: the text itself, or an object's first key.
std::string typeOf(const nlohmann::json& display);
// Not an external, wireless, virtual or touch-strip panel, nor one with a
// side of no size.
bool mirrorable(const nlohmann::json& display);
// 3 lit and active, 2 lit but not active, 1 active but dark, 0 otherwise.
int rank(const nlohmann::json& display);

struct Choice {
    const nlohmann::json* display = nullptr;
    // How many displays it was chosen among.
    std::size_t candidates = 0;
};
// Of `displays`, the one to show: the best ranked of the mirrorable ones (of
// all of them when none is), a primary one before others, the earlier on a
// tie. No display for an empty list.
Choice best(const std::vector<const nlohmann::json*>& displays);

}  // namespace tolvane::quellink::displaystream::choice
