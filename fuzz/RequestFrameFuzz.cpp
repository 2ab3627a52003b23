// A session request's text as the engine could send it, served over a link
// that reaches nothing: it is answered exactly once, the answer is JSON, a
// refusal is {"error": text}, and the change and launch readers take any
// JSON object without failing otherwise than with their own refusal.
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/this_coro.hpp>

#include <nlohmann/json.hpp>

#include "AppRequests.h"
#include "Callbacks.h"
#include "RequestHandlers.h"
#include "SettingsRequests.h"
#include "fuzz/FuzzSupport.h"
#include "protocols/netstack/NetStack.h"

namespace {

using namespace tolvane;
using namespace tolvane::bridge;

struct Answers {
    int count = 0;
    bool ok = false;
    std::string json;
};

quellink::Awaitable<void> serveOnce(std::string text, std::shared_ptr<CallbackTarget> target) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) co_return;
    ::close(ends[1]);
    quellink::OwnedStream packets = co_await quellink::SocketStream::adopt(ends[0], "ended packets");
    netstack::StackConfig config;
    config.local = asio::ip::make_address("fd00::2");
    config.peer = asio::ip::make_address("fd00::1");
    auto stack = netstack::StackHandle::start(co_await asio::this_coro::executor, std::move(packets), config);
    auto tunnel = std::make_shared<const session::Tunnel>(
        session::Tunnel{Link(Link::Software{std::move(stack)}), {}, 0, true, std::nullopt});
    co_await requests::handleWith(tunnel, Callbacks(target), 7, std::move(text));
}

}  // namespace

// Asio frees the memory of a cancellation slot with operator delete that it
// took with aligned_alloc when its headers are read with this compiler's
// settings; that quirk of the library is no finding of this target.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Answers answers;
    auto target = std::make_shared<CallbackTarget>();
    target->ctx = &answers;
    target->reply = [](void* ctx, std::uint64_t id, std::uint8_t ok, const char* json, const unsigned char*,
                       std::uint64_t) {
        auto* seen = static_cast<Answers*>(ctx);
        fuzz::check(id == 7, "the reply carries the request's id");
        ++seen->count;
        seen->ok = ok == 1;
        seen->json = json;
    };
    asio::io_context runtime;
    asio::co_spawn(runtime, serveOnce(text, target), [](std::exception_ptr failure) {
        fuzz::check(!failure, "serving a request throws nothing");
    });
    runtime.run();
    fuzz::check(answers.count == 1, "a request is answered exactly once");
    const auto answer = nlohmann::json::parse(answers.json, nullptr, false);
    fuzz::check(!answer.is_discarded(), "the answer is JSON");
    if (!answers.ok) fuzz::check(answer.is_object() && answer.size() == 1 && answer["error"].is_string(),
                                 "a refusal is {\"error\": text}");

    const auto request = nlohmann::json::parse(text, nullptr, false);
    if (request.is_discarded()) return 0;
    try {
        requests::settingsChanges(request);
    } catch (const StepFailure&) {
    }
    requests::launchOptions(request);
    return 0;
}
