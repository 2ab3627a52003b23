#pragma once
// Opening a web-inspector holder's connection: a byte stream to the
// daemon of its endpoint (a simulator's Unix socket; on a device the
// lockdown service "com.apple.webinspector", or "com.apple.webinspector
// .shim.remote" behind a tunnel), with whatever must live as long as the
// connection, and whether the connection may stay open between jobs.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "WebDebugJob.h"
#include "protocols/quellink/Async.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::bridge::webinspector {

// The daemon as a service of the device.
struct WebInspectorService {
    static constexpr std::string_view lockdownName = "com.apple.webinspector";
    static constexpr std::string_view rsdName = "com.apple.webinspector.shim.remote";
};

struct Connected {
    quellink::OwnedStream stream;
    // Lives exactly as long as the connection (a freshly found tunnel).
    std::shared_ptr<void> keeper;
    // The holder may keep the connection between jobs.
    bool keep = true;
};

// The stream to the endpoint's daemon; throws StepFailure with the text.
quellink::Awaitable<Connected> connect(const Endpoint& endpoint);

// How a link's failure to open the service reads ("the web inspector: T",
// or "webinspectord hung up before answering (the web inspector: T)" when
// T names an UnexpectedEof), and whether the next link is worth trying.
std::string linkFailureText(const std::string& lockdownText);
bool tryNextLink(const std::string& lockdownText);

}  // namespace tolvane::bridge::webinspector

namespace tolvane::bridge::files {

// The stream to a device's web inspector over the ways a device task
// reaches it; throws StepFailure with the text.
quellink::Awaitable<webinspector::Connected> webInspectorConnection(const DeviceIdentifier& udid,
                                                                    std::int32_t transport);

}  // namespace tolvane::bridge::files
