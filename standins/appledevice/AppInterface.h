#pragma once
// How the app in front of the virtual iPhone has turned its interface, a
// part of the device (device.part<AppInterface>()). The accessibility tree
// reports it, while the display report keeps naming the device's own
// orientation: the app can stand in landscape while iOS's report still says
// portrait, as a foldable's report does while its screen turns. Starts
// portrait. Safe from any thread.
//
//   control.sock: interface <portrait|landscapeLeft|landscapeRight|portraitUpsideDown>  →  ok
//                 interface                                                         →  ok <name>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane::appledevice {

class AppInterface {
  public:
    // The interface orientation as the tree's orientation code: 1 portrait,
    // 2 upside down, 3 landscape left, 4 landscape right.
    std::int64_t orientationCode() const;
    std::string orientation() const;
    // False for a name that isn't one of the four.
    bool setOrientation(const std::string& name);
    // Counts the changes, so that a tree follows each one.
    std::uint64_t generation() const;

    // The code of an orientation name; none for another text.
    static std::optional<std::int64_t> codeOf(const std::string& name);

  private:
    mutable std::mutex mutex_;
    std::string orientation_ = "portrait";
    std::uint64_t generation_ = 0;
};

}  // namespace tolvane::appledevice
