#pragma once
// A window manager of the user's own on a test's X display (xfwm4, openbox
// or i3, as Debian's packages put them), for the tests that see the app as a
// desktop shows it.
//
//   WindowManagerOnDisplay manager("openbox", display, dir / "window-manager");
//   ASSERT_TRUE(manager.managing()) << manager.standardError();
#include <csignal>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "XvfbDisplay.h"

namespace tolvane::testing {

// A window manager of the user's own, started on the test's display once the
// display is up: the keyboard then goes where the window manager gives it,
// as on a desktop. xfwm4 gives it to each window that maps, unless the
// window says it takes none or wasn't asked for by the user; openbox
// likewise, under its own rules of who may take it; i3 tiles the
// windows of a workspace side by side, and ignores a minimised start.
class WindowManagerOnDisplay {
  public:
    WindowManagerOnDisplay(const std::string& program, const XvfbDisplay& display, const std::filesystem::path& folder)
        : display_(display) {
        std::filesystem::create_directories(folder);
        std::vector<std::string> arguments{program};
        if (program == "xfwm4") arguments.push_back("--compositor=off");
        if (program == "i3") {
            // Its defaults, but for a font of those setup installs, and no
            // first-run wizard.
            writeFile(folder / "i3.config", "# i3 config file (v4)\nfont pango:DejaVu Sans 8\n");
            arguments.insert(arguments.end(), {"-c", (folder / "i3.config").string()});
        }
        // Where Debian's package puts it (scripts/setup installs it).
        process_ = std::make_unique<ChildProcess>("/usr/bin/" + program, arguments, folder);
        // Up once it names its window on the root window.
        managing_ = waitUntil(
            [&] {
                return display_.run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                       std::string::npos;
            },
            std::chrono::seconds(60));
    }
    ~WindowManagerOnDisplay() {
        process_->signal(SIGTERM);
        process_->waitForEnd(std::chrono::seconds(20));
    }
    WindowManagerOnDisplay(const WindowManagerOnDisplay&) = delete;
    WindowManagerOnDisplay& operator=(const WindowManagerOnDisplay&) = delete;

    bool managing() const { return managing_; }
    std::string standardError() const { return process_->standardError(); }

  private:
    const XvfbDisplay& display_;
    std::unique_ptr<ChildProcess> process_;
    bool managing_ = false;
};

}  // namespace tolvane::testing
