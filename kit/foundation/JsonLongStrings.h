#pragma once
// How many bytes a string of JSON text holds between its quotes before
// readJson() reads it apart from the rest of the text (Json.cpp says why).
// The fuzz build sets it far lower (TOLVANE_FUZZ_JSON_LONG_STRING_BYTES),
// so that its fuzzer reaches that reading, and the bytes around where a
// string becomes long, with inputs of some hundred bytes rather than of a
// megabyte each.
#include <cstddef>

namespace tolvane {

#ifdef TOLVANE_FUZZ_JSON_LONG_STRING_BYTES
inline constexpr std::size_t longJsonStringBytes = TOLVANE_FUZZ_JSON_LONG_STRING_BYTES;
#else
inline constexpr std::size_t longJsonStringBytes = 1 << 20;
#endif

}  // namespace tolvane
