#pragma once
// The words and figures with which the sidebar, the job page and the
// downloads list describe emulator creation jobs. No widgets: every text is
// a function of the creator's job values, so the views only lay them out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "android/AndroidEmulatorCreator.h"

namespace tolvane::EmulatorJobTexts {

using Job = AndroidEmulatorCreator::Job;

// "<percent>%" with the short time left while downloading, "Paused · 40%",
// "Installing…", "Download failed"; "Creating…" with nothing to fetch.
std::string statusText(const Job& job);
// "920 MB of 2.2 GB".
std::string amountText(const Job& job);
// The full time left; the state's word while not downloading.
std::string timeLeftText(const Job& job);
// The speed, "Connecting…" before bytes flow; the state's words otherwise.
std::string speedText(const Job& job);
// "Android 16 · Google Play".
std::string imageText(const Job& job);
// "Android 16 system image (Google Play)" for the image, else the
// package's own name.
std::string itemLabel(const Job& job, const AndroidInstallItem& item);
// How far one item is, 0 to 1 (an item of under 2 bytes divides by 1).
double itemFraction(const Job& job, const AndroidInstallItem& item);

// Downloading, paused or installing.
bool isActive(const Job& job);
// Neither downloading nor installing: the ring and bars go grey.
bool ringIsPaused(const Job& job);
// The shorter side of the job's screen is 600 density-independent pixels
// or more.
bool isTablet(const Job& job);

// "Stop downloading <name>?" ("the emulator" without a job), and its
// message: the name, which the user typed or an agent gave, quoted as text
// and cut, so that the question keeps to its dialog.
std::string cancelTitle(const std::optional<Job>& job);
std::string cancelMessage(const Job& job);

// The downloads list over all jobs.
double overallFraction(const std::vector<Job>& jobs);
double combinedSpeed(const std::vector<Job>& jobs);
std::int64_t bytesToGo(const std::vector<Job>& jobs);
std::string summaryText(const std::vector<Job>& jobs);
// "Pause All", "Resume All" or nothing.
enum class BulkAction { none, pauseAll, resumeAll };
BulkAction bulkAction(const std::vector<Job>& jobs);
// The line under a job's bar in the list: its failure, or the status's
// first part with the speed and time left while downloading.
std::string listLine(const Job& job);
// "Downloads: 1 emulator being made", "Downloads: 3 emulators being made".
std::string buttonHelp(std::size_t count);

}  // namespace tolvane::EmulatorJobTexts
