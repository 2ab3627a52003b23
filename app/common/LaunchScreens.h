#pragma once
// Keeps the launch header's screens those the display server shows the
// windows on: set once here and again whenever a screen comes, goes or
// changes its size.
//
//   followLaunchScreens();  // after the QApplication exists
namespace tolvane {

void followLaunchScreens();

}  // namespace tolvane
