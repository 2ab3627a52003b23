#pragma once
// What a virtual device's web-inspector daemon answers, whatever carries
// its messages (the simulator's Unix socket, the iPhone's lockdown service
// or its twin behind a tunnel): one app, the browser, with the sample web
// page and a JavaScript context. A connection names itself, gets the app
// list, lists the pages, opens page sockets and has scripts evaluated in
// them; the web page speaks through a target as WebKit's pages do, the
// script context answers directly. Shared by every connection of one
// daemon, so a page one connection has open shows as in use to the others.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "protocols/webdebug/WebDebugWire.h"
#include "simdevice/WebPage.h"

namespace tolvane::simdevice {

class WebInspectorResponder {
public:
    // The browser's app id ("PID:<n>").
    explicit WebInspectorResponder(std::string appID);

    const std::string& appID() const { return app_; }

    // Answers one connection until `receive` throws (its end) or gives
    // nothing; `send` writes one message (and may be called from the
    // connection's thread only).
    void serve(const std::function<std::optional<WebDebugWire::Message>()>& receive,
               const std::function<void(const WebDebugWire::Message&)>& send);

private:
    PlistDictionary listing();
    PlistDictionary appEntry() const;

    std::string app_;
    std::mutex mutex_;
    // The connection that has each page open, by page number.
    std::map<std::int64_t, std::string> inspecting_;
    WebPage page_ = WebPage::sample();
};

}  // namespace tolvane::simdevice
