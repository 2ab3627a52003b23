#pragma once
// Splitting a text into its runs of digits and minus signs, as element trees
// write bounds ("[0,96][1080,2400]" gives "0", "96", "1080", "2400").
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Every character that is neither numeric (digits of any script included)
// nor "-" separates; the runs between separators, in order, empty ones dropped.
std::vector<std::string> numberRuns(std::string_view text);

}  // namespace tolvane
