#pragma once
// Reading the text the Mac's tools print (devicectl, netstat, log, ps):
// lines, white-space-separated fields, trimming and ASCII case.
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::bridge::coredevice {

// Each line without its line feed, and without a carriage return before it.
std::vector<std::string_view> toolLines(std::string_view text);
// The runs of non-blank characters, in order.
std::vector<std::string_view> toolFields(std::string_view line);
// Without white space at either end.
std::string_view trimmedText(std::string_view text);
bool containsIgnoringCase(std::string_view text, std::string_view part);
std::string lowerCased(std::string text);

}  // namespace tolvane::bridge::coredevice
