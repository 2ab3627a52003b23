#pragma once
// The app's own entry among the programs the desktop starts at login: an
// XDG autostart desktop entry in the user's configuration folder.
//
//   LoginItem item;  // $XDG_CONFIG_HOME/autostart/com.vantorel.tolvane.desktop
//   item.registerItem();
#include <filesystem>
#include <string>

namespace tolvane {

class LoginItem {
  public:
    // As the settings pane shows it; Linux desktops ask no approval, so an
    // entry is either there and on, or not.
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    // The entry for the running program in the user's autostart folder.
    LoginItem();
    // An entry at `file` that starts `program`.
    LoginItem(std::filesystem::path file, std::filesystem::path program);

    // Enabled while the entry exists and the desktop is not told to skip it
    // ("Hidden=true" or "X-GNOME-Autostart-enabled=false"). What is no
    // entry in its place (a FIFO, a link to /dev/zero) is none, and said
    // in `refusal` when given.
    Status status(std::string* refusal = nullptr) const;
    // Writes the entry (under a temporary name, then renamed into place);
    // throws TolvaneError when it can't.
    void registerItem();
    // Removes the entry; throws TolvaneError when it exists and can't be removed.
    void unregister();

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::filesystem::path program_;
};

}  // namespace tolvane
