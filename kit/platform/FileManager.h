#pragma once
// Shows files in the desktop's file manager, selected in their folder: the
// session bus's org.freedesktop.FileManager1 ShowItems, which file managers
// serve; without one, the folder of the first item opened with xdg-open.
//
//   FileManager::showItems({movie});   // a finished recording
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::FileManager {

// How the desktop is reached; the defaults are this session's.
struct Desktop {
    std::string busAddress;         // empty: the session bus
    std::filesystem::path opener;   // empty: the xdg-open that PATH finds
};

// Which way the items were shown, and why not when they weren't.
enum class Shown { fileManager, folderOpened, nothing };
struct Outcome {
    Shown shown = Shown::nothing;
    std::string reason;  // empty when shown by the file manager
};

// Blocks until the file manager or the opener has answered (a few seconds
// at most): call it off the main thread. Never throws; nothing happens for
// an empty list.
Outcome showItems(const std::vector<std::filesystem::path>& items, const Desktop& desktop = {});

// The file: URI of an absolute path, every byte outside the unreserved
// characters and "/" percent-encoded.
std::string fileURI(const std::filesystem::path& path);

constexpr const char* serviceName = "org.freedesktop.FileManager1";
constexpr const char* objectPath = "/org/freedesktop/FileManager1";

}  // namespace tolvane::FileManager
