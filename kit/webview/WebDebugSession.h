#pragma once
// One Web Inspector connection to a page of a device: a long-running
// "webview_inspect" task of the bridge that relays the inspector protocol's
// messages between the page and an inspector window. Messages to the page
// are short tasks of their own that the bridge hands to this one.
#include <cstdint>
#include <functional>
#include <string>

#include "devicedata/DeviceTaskRunner.h"

namespace tolvane {

class WebInspectorSession {
  public:
    // The task with this id on the device; ids for the messages come from
    // `nextID`, the device service's counter.
    WebInspectorSession(std::uint64_t id, std::string udid, DeviceTaskRunner runner,
                        std::function<std::uint64_t()> nextID);

    std::uint64_t id() const { return id_; }
    const std::string& udid() const { return udid_; }

    // Hands one protocol message to the page; returns at once, reports
    // nothing (a message to a session that ended is lost).
    void send(const std::string& message) const;
    // Ends the session's task; its end then reaches the end handler as none.
    void close() const;

  private:
    std::uint64_t id_;
    std::string udid_;
    DeviceTaskRunner runner_;
    std::function<std::uint64_t()> nextID_;
};

}  // namespace tolvane
