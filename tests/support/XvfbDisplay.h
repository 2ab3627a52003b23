#pragma once
// An X display of the test's own: Debian's Xvfb on a display number it
// picks itself (-displayfd), with DISPLAY pointing at it for the object's
// lifetime, and the tools the window tests drive it with (xdotool, import).
//
//   XvfbDisplay display(dir / "x");
//   auto window = display.waitForWindow("Tolvane");   // its X window id
//   display.run({"xdotool", "key", "--window", *window, "ctrl+shift+h"});
//   display.screenshot(artifactPath("main.png"));
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace tolvane::testing {

class XvfbDisplay {
  public:
    // `resizable`: a server whose screen can change size while the app
    // runs, as a monitor switched to another mode does (Debian's Xvnc,
    // which lets RandR set its size; Xvfb's is fixed), through resize().
    explicit XvfbDisplay(const std::filesystem::path& folder, const std::string& screen = "1600x1000x24",
                         bool resizable = false);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N".
    const std::string& name() const { return name_; }

    // Runs a program on this display; its standard output, or
    // std::runtime_error naming its standard error when it fails.
    std::string run(const std::vector<std::string>& command) const;
    // The id of the first visible window whose title is exactly `title`,
    // once there is one.
    std::optional<std::string> waitForWindow(const std::string& title,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // The same for the first whose title matches the extended regular
    // expression (anchored by the caller).
    std::optional<std::string> waitForWindowMatching(
        const std::string& pattern, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // The window's geometry (x, y, width, height) as xdotool reports it.
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Geometry geometry(const std::string& window) const;
    // A PNG of the whole screen.
    void screenshot(const std::filesystem::path& file) const;
    // Sets a resizable display's screen to one of its modes ("1024x768"),
    // as a person or the desktop does live.
    void resize(const std::string& mode) const;

  private:
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
    std::unique_ptr<ScopedEnv> display_;
    std::unique_ptr<ScopedEnv> noWayland_;
    std::unique_ptr<ScopedEnv> platform_;
};

// Where a test keeps what it leaves for people to look at: under the
// build's test-artifacts/<suite>.<test>/<pid>/ (TOLVANE_TEST_ARTIFACTS names
// another root), a folder of the test process's own; the folder is made.
std::filesystem::path artifactPath(const std::string& name);

}  // namespace tolvane::testing
