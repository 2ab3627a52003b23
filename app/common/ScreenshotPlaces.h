#pragma once
// Where a screenshot taken from a device goes and how it sounds: the
// desktop folder (the home folder when the desktop has none), and the
// desktop's sound theme's camera shutter, or nothing without a player.
#include <filesystem>

namespace tolvane {

std::filesystem::path desktopOrHome();
void playDesktopShutterSound();

}  // namespace tolvane
