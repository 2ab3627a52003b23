#pragma once
// The web view tasks for a simulator, run here against its web inspector
// daemon's socket (the request's "socket"): "webview_list" and
// "webview_evaluate", answering the finish payloads a device task gives.
// The listing asks every connected app for its pages and names the apps
// that stay silent; the evaluation attaches to one page, runs
// Runtime.evaluate there and detaches.
#include <string>

#include <nlohmann/json.hpp>

namespace tolvane::WebViewTasks {

// How long the listing waits for the apps' answers once it asked them.
constexpr double listingAnswerSeconds = 2.0;

// Runs the request. Fails with "<op> timed out on <device>" when `timeout`
// seconds pass first, "webinspectord hung up before answering" when the
// daemon ends the connection before it named its apps, and with the
// socket's own failures; an unknown "op" fails with "<op> isn't a web view
// task". A page that is gone, busy or silent is an answer ("error" with a
// "code"), not a failure.
nlohmann::json run(const nlohmann::json& request, const std::string& deviceName, double timeout);

}  // namespace tolvane::WebViewTasks
