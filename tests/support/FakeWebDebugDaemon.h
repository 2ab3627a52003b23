#pragma once
// A web inspector daemon on a Unix socket in a test's folder, speaking the
// daemon's real messages: it names the apps a test gives it, answers their
// listings (or stays silent for an app that is), lets a client attach to a
// page and answers its protocol commands with what the test's page function
// gives. Connections are served one after the other.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Deadlines.h"

namespace tolvane::testing {

class FakeWebDebugDaemon {
public:
    struct Page {
        std::int64_t id = 1;
        std::string type = "WIRTypeWebPage";
        std::optional<std::string> title;
        std::optional<std::string> url;
        std::optional<std::string> inspectedBy;  // another connection's id: in use
    };
    struct App {
        std::string id;
        std::optional<std::string> name;
        std::optional<std::string> bundleID;
        bool proxy = false;
        std::optional<std::string> host;
        bool silent = false;  // never answers its listing
        std::vector<Page> pages;
    };
    // A reply to one protocol command ({"id", "method", "params"}) sent to a
    // page; nothing leaves the command unanswered.
    using PageAnswer = std::function<std::optional<nlohmann::json>(std::int64_t page, const nlohmann::json& command)>;

    // Listens at <folder>/rwi.
    explicit FakeWebDebugDaemon(const std::filesystem::path& folder);
    ~FakeWebDebugDaemon();

    std::string path() const { return path_.string(); }

    // What the daemon holds; set before a client connects.
    void setApps(std::vector<App> apps);
    void setPageAnswer(PageAnswer answer);
    // The page speaks only through a Target: it announces one at attach and
    // answers what is sent to it wrapped in Target messages.
    void setTargetMultiplexing(bool on);
    // Ends every connection before saying anything.
    void setHangUp(bool on);

    // The expressions of the Runtime.evaluate commands pages received.
    std::vector<std::string> expressions() const;
    // The selectors of the messages clients sent, in order.
    std::vector<std::string> selectors() const;

private:
    void serve(int fd);

    std::filesystem::path path_;
    int listener_ = -1;
    EndingThread thread_;
    mutable std::mutex mutex_;
    std::vector<App> apps_;
    PageAnswer answer_;
    bool target_ = false;
    bool hangUp_ = false;
    std::vector<std::string> expressions_;
    std::vector<std::string> selectors_;
    std::atomic<int> current_{-1};
    std::atomic<bool> stopping_{false};
};

}  // namespace tolvane::testing
