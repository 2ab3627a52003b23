#pragma once
// Where a screenshot taken from a device goes and how it sounds: the
// desktop folder, else the pictures folder, else the home folder (the first
// that exists), and the desktop's sound theme's camera shutter, or nothing
// without a player.
#include <QtCore/QString>
#include <filesystem>

namespace tolvane {

std::filesystem::path screenshotFolder();
// That folder in words, for a help text: "the Desktop", "the Pictures
// folder", "your home folder", else its path ("~/Shots").
QString screenshotFolderWords();
void playDesktopShutterSound();

}  // namespace tolvane
