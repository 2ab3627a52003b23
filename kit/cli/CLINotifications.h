#pragma once
// How the two sides of the exchange wake each other. Where the Mac posts a
// per-user notification "<bundle id>.cli.request" or "<bundle id>.cli.response"
// with the request identifier as its object, here the exchange folder itself
// is the signal: a request or response file renamed into place, or touched
// again by a repeated post, is that notification for the identifier in its
// name. The folder is the user's own, so the bundle id part of a name only
// chooses which kind of file it stands for.
//
//   auto observer = CLINotificationObserver::observe(folder, CLIChannel::responseName(bundle), id,
//                                                     [&](const std::string& id) { wake(); });
//   CLINotifications::post(folder, CLIChannel::requestName(bundle), id);
//
// Observers hear the folder through inotify; where inotify can't watch it
// (no instance or watch left, a file system without events) they look at
// the folder every half second instead.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <filesystem>

namespace tolvane {

struct CLINotifications {
    // Tells the observers of that name about the identifier's file again,
    // by touching it; nothing when the file is gone (the other side has
    // taken it) or the name is neither a request nor a response name.
    static void post(const std::filesystem::path& folder, const std::string& name, const std::string& id);
};

enum class CLIWatching { automatic, polling };

class CLINotificationObserver {
  public:
    using Handler = std::function<void(const std::string& id)>;

    // Calls the handler, on a thread of the observer's own, for every file
    // event of the named kind in the folder, for the given identifier or,
    // without one, for any. A name that stands for no kind of file is never
    // heard. `polling` skips inotify (what happens where it can't watch).
    static std::unique_ptr<CLINotificationObserver> observe(const std::filesystem::path& folder,
                                                            const std::string& name,
                                                            std::optional<std::string> id, Handler handler,
                                                            CLIWatching watching = CLIWatching::automatic);

    // Stops watching; once it returns, the handler runs no more. Not to be
    // called from the handler itself.
    ~CLINotificationObserver();
    CLINotificationObserver(const CLINotificationObserver&) = delete;
    CLINotificationObserver& operator=(const CLINotificationObserver&) = delete;

    // Whether the folder is watched through inotify rather than looked at.
    bool usesEvents() const;

    struct Impl;
    explicit CLINotificationObserver(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane
