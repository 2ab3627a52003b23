#pragma once
// The largest text one Android edit takes: a longer one is refused before
// anything reaches the device, by the typing tools and the Android engine's
// own typing alike.
#include <cstddef>
#include <string_view>

namespace tolvane {

// Bytes of UTF-8 one edit may carry.
inline constexpr std::size_t androidEditLimit = 262144;

// Throws TolvaneError "That's too much text for one Android edit" (no code,
// nothing sent) when the text's UTF-8 form is longer than the limit.
void checkAndroidEditSize(std::string_view text);

}  // namespace tolvane
