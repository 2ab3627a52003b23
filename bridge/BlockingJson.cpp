/*
 * Runs an asynchronous job to its end on the calling thread and turns the result into JSON text
 * that the caller owns. The job and its deadline share one local runtime and the variable answer:
 * the first to fill it stops the runtime, and later writers leave it alone.
 */
#include "BlockingJson.h"

#include "Callbacks.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "foundation/Text.h"
#include "tolvane_bridge.h"

namespace tolvane::bridge {

using Json = nlohmann::json;

namespace {

Json errorAnswer(const char* text) { return Json{{"error", text}}; }

}  // namespace

// Invalid UTF-8 inside a string is replaced, where the default handler would throw out of the
// call.
char* ownedJsonText(const Json& value) {
    return callerText(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

char* blockingJson(const char* udid, std::chrono::milliseconds limit, JsonJob job) {
    if (!udid || !text::isValidUTF8(udid)) return ownedJsonText(errorAnswer("invalid request"));
    DeviceIdentifier owned(udid);

    // Declared before the runtime, whose destruction drops frames and handlers that refer to it.
    std::optional<Json> answer;
    try {
        asio::io_context runtime(1);
        // Whichever ends first, the job or the limit, stops the runtime;
        // the runtime's end then drops the other, and with it every
        // connection the job still had open.
        asio::co_spawn(
            runtime,
            [&]() -> quellink::Awaitable<void> {
                Json value;
                try {
                    value = co_await job(std::move(owned));
                } catch (const std::exception& e) {
                    // An exception from the job is an answer too and keeps its own text; failures
                    // outside the job get the fixed text below.
                    value = errorAnswer(e.what());
                }
                if (!answer) answer = std::move(value);
                runtime.stop();
            },
            asio::detached);
        asio::steady_timer deadline(runtime, limit);
        deadline.async_wait([&](const std::error_code& error) {
            if (error || answer) return;
            answer = errorAnswer("timed out");
            runtime.stop();
        });
        runtime.run();
    } catch (const std::exception&) {
        if (!answer) answer = errorAnswer("invalid request");
    }
    if (!answer) answer = errorAnswer("invalid request");
    return ownedJsonText(*answer);
}

}  // namespace tolvane::bridge
