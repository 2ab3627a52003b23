#pragma once
// Names of the screenshots and movies saved on this computer.
#include <chrono>
#include <string>

namespace tolvane::SavedMedia {

// "<device name> <date>", the date as "yyyy-MM-dd 'at' HH.mm.ss" in local
// time with Western digits.
std::string name(const std::string& deviceName, std::chrono::system_clock::time_point date);

// The name with every "/" and ":" made "-", so that it is one file name.
std::string fileName(std::string name);

}  // namespace tolvane::SavedMedia
