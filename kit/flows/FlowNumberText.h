#pragma once
// The one text a number in a flow stands for, used both to decide whether a
// YAML scalar is a number and to write numbers back into flow files.
#include <string>

namespace tolvane {

// A whole value below 1e15 in magnitude as a decimal integer (3.0 gives
// "3"); any other value as the shortest decimal that reads back to it,
// positional for decimal exponents from -4 to 15, else in exponent form
// ("1e-05", "1e+16"). Locale-independent.
std::string flowNumberText(double value);

}  // namespace tolvane
