/*
 * Runs an HTTP request on the calling thread: stream() sets up a curl easy handle, drives it
 * through a multi handle and blocks until the transfer ends. Meanwhile curl calls headerLine and
 * bodyBytes, which pass the status and the chunks to the caller's handler through Receiving. A
 * refusal or exception from the handler is kept there and thrown only after curl has returned. The
 * multi handle can be woken from another thread, which is how a cancellation ends a wait in curl.
 * load() is stream() with a handler that collects the body.
 */
#include "platform/URLLoading.h"

#include <curl/curl.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "foundation/Task.h"
#include "platform/CurlTransfer.h"

namespace tolvane::URLLoading {

namespace {

void initializeCurlOnce() {
    static std::once_flag once;
    // Threads that arrive together wait here until the one setup is done, so none makes a handle
    // before it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Wakes the thread that waits in curl when the calling task is cancelled.
struct Wakeup {
    std::mutex mutex;
    // Guarded by the mutex; null while there is no transfer to wake.
    CURLM* multi = nullptr;
    std::atomic<bool> cancelled{false};

    void cancel() {
        // Set before the wake-up, so that the loop in stream() finds the flag as soon as its poll
        // returns. With no multi handle to wake, the flag alone stops the loop.
        cancelled = true;
        std::lock_guard guard(mutex);
        if (multi) curl_multi_wakeup(multi);
    }
};

struct Receiving {
    CURL* easy = nullptr;
    URLResponseHandler* handler = nullptr;
    bool responded = false;
    bool stoppedByHandler = false;
    // Holds what the handler threw until stream() rethrows it: an exception must not unwind
    // through curl's C code.
    std::exception_ptr failure;

    // Handlers that throw stop the transfer; the failure reaches the caller.
    template <class F>
    bool call(F&& body) {
        try {
            if (body()) return true;
            stoppedByHandler = true;
        } catch (...) {
            failure = std::current_exception();
        }
        // Both a refusal and an exception end here; the two callbacks turn this false into a count
        // of 0, which curl takes as a write error and ends the transfer.
        return false;
    }

    // At the blank line that ends a header block: the final answer's status
    // goes to the handler; informational answers and redirects that curl
    // follows are passed over.
    bool headersEnded() {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return true;
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
            if (location) return true;
        }
        responded = true;
        return call([&] { return handler->didReceiveResponse(static_cast<int>(status)); });
    }
};

std::size_t headerLine(char* data, std::size_t size, std::size_t count, void* context) {
    auto& receiving = *static_cast<Receiving*>(context);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    // curl hands over one header line per call, so a line with nothing but its line ending closes
    // the block. The other lines are accepted unread.
    if ((line == "\r\n" || line == "\n") && !receiving.headersEnded()) return 0;
    return length;
}

std::size_t bodyBytes(char* data, std::size_t size, std::size_t count, void* context) {
    auto& receiving = *static_cast<Receiving*>(context);
    const std::size_t length = size * count;
    // An answer without headers (HTTP/0.9 is refused, so hardly ever).
    if (!receiving.responded && !receiving.headersEnded()) return 0;
    const std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(data), length);
    return receiving.call([&] { return receiving.handler->didReceiveData(chunk); }) ? length : 0;
}

// Reports the body's progress and stops the transfer of a cancelled task
// between curl's calls.
struct Sending {
    const URLRequest* request = nullptr;
    curl_off_t reported = 0;
};

int transferProgress(void* context, curl_off_t, curl_off_t, curl_off_t expected, curl_off_t sent) {
    auto& sending = *static_cast<Sending*>(context);
    // curl also calls this when nothing has moved; only a count above the last one reported goes
    // out. After 4096, another 4096 is dropped and 8192 is reported.
    if (sending.request->onBodySent && sent > sending.reported) {
        sending.reported = sent;
        sending.request->onBodySent(static_cast<std::int64_t>(sent), static_cast<std::int64_t>(expected));
    }
    // Any other value would make curl abort the transfer.
    return 0;
}

std::size_t fileBytes(char* buffer, std::size_t size, std::size_t count, void* file) {
    const std::size_t read = std::fread(buffer, size, count, static_cast<std::FILE*>(file));
    // fread answers 0 both at the end of the file and on an error, and curl takes 0 as the end of
    // the body. Asking ferror makes a read error abort the upload.
    return std::ferror(static_cast<std::FILE*>(file)) ? CURL_READFUNC_ABORT : read;
}

URLError transportError(CURLcode code, const char* detail) {
    using Code = URLError::Code;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return {Code::timedOut, "The request timed out."};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {Code::cannotConnect, "A server with the specified hostname could not be found."};
        case CURLE_COULDNT_CONNECT:
            return {Code::cannotConnect, "Could not connect to the server."};
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            return {Code::connectionLost, "The network connection was lost."};
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {Code::badURL, "unsupported URL"};
        default:
            // The text curl wrote for this very transfer is preferred; when it left none, its
            // general text for the code serves.
            return {Code::other, detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code))};
    }
}

}  // namespace

void stream(const URLRequest& request, URLResponseHandler& handler) {
    initializeCurlOnce();
    this_task::checkCancellation();
    Receiving receiving;
    receiving.handler = &handler;
    // curl writes here for as long as the easy handle lives, so the buffer is declared before the
    // handle and outlives it. It starts empty so that transportError can tell when curl wrote
    // nothing.
    char errorText[CURL_ERROR_SIZE] = {};

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) throw URLError(URLError::Code::other, "Couldn't start a request.");
    receiving.easy = easy.get();
    curl_slist* headerList = nullptr;
    bool namesContentType = false;
    for (const auto& [name, value] : request.headers) {
        headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
        if (curl_strequal(name.c_str(), "Content-Type")) namesContentType = true;
    }
    const bool posts = request.method == "POST";
    if (posts) {
        // curl's own defaults for a body: a form content type, and waiting
        // for "100 Continue" before a large one.
        if (!namesContentType) headerList = curl_slist_append(headerList, "Content-Type:");
        // A header name with a colon and no value tells curl to leave that header out.
        headerList = curl_slist_append(headerList, "Expect:");
    }
    // curl keeps a pointer to the list and no copy, so the list must live until the transfer is
    // over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(headerList, curl_slist_free_all);

    // At least 1 ms, because curl reads a connect time-out of 0 as its own default: 0.0004 s would
    // round to 0 and becomes 1.
    const long idleMilliseconds = std::max(1L, std::lround(request.timeout * 1000));
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    prepareCurlTransfer(e, request.url);
    // Keeps curl from using signals for its time-outs, which would affect the whole process while
    // other threads run.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, headerLine);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &receiving);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, bodyBytes);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &receiving);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, idleMilliseconds);
    // A transfer that brings no byte for the whole time-out has stalled.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // This option takes whole seconds, so the time is rounded up: 2.5 s is 2500 ms, and 3499 /
    // 1000 gives 3.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, (idleMilliseconds + 999) / 1000));

    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(nullptr, std::fclose);
    if (posts && request.bodyFile) {
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(*request.bodyFile, sizeError);
        file.reset(std::fopen(request.bodyFile->c_str(), "rbe"));
        // An unknown size is refused as well, since the size is announced to the server before the
        // body is sent.
        if (!file || sizeError) throw URLError(URLError::Code::other, "The file to send couldn't be read.");
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        // An upload is a PUT by default in curl; this puts the method back to POST while the body
        // still comes from fileBytes.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "POST");
        curl_easy_setopt(e, CURLOPT_READFUNCTION, fileBytes);
        curl_easy_setopt(e, CURLOPT_READDATA, file.get());
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    } else if (posts) {
        const std::string& body = request.body ? *request.body : std::string();
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // Must be set before the body: curl then copies exactly this many bytes, where it would
        // otherwise stop at the first zero byte.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // Copied because `body` may refer to an empty string made just above, which is gone when
        // this branch ends, before the transfer starts.
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else if (request.method != "GET") {
        throw URLError(URLError::Code::badURL, "unsupported request method");
    }
    Sending sending{&request};
    if (request.onBodySent) {
        // Without a listener the progress callback stays off, which is curl's default.
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, transferProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &sending);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }

    // Shared with the cancellation callback, so that the mutex and the flag stay valid for as long
    // as either side holds them.
    auto wakeup = std::make_shared<Wakeup>();
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi) throw URLError(URLError::Code::other, "Couldn't start a request.");
    curl_multi_add_handle(multi.get(), e);
    {
        // Filled in before the callback is registered, so a cancellation that comes through it
        // finds a handle to wake.
        std::lock_guard guard(wakeup->mutex);
        wakeup->multi = multi.get();
    }
    auto onCancel = this_task::onCancel([wakeup] { wakeup->cancel(); });

    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!wakeup->cancelled) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            finished = true;
            break;
        }
        // The only transfer has ended, well or badly; its own result comes from the message queue,
        // not from curl_multi_perform.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            finished = true;
            break;
        }
        // Sleeps until there is network activity, a wake-up or one second has passed. A wake-up
        // sent just before the poll isn't lost: curl makes the next poll return at once.
        if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            finished = true;
            break;
        }
    }
    onCancel.reset();
    {
        // Wakeup::cancel() holds this mutex while it wakes curl, so this waits for a wake-up under
        // way; a later one finds null. Only then may the multi handle be destroyed.
        std::lock_guard guard(wakeup->mutex);
        wakeup->multi = nullptr;
    }
    curl_multi_remove_handle(multi.get(), e);

    // The order matters. A handler that threw or refused also leaves a write error in `result`, so
    // its own outcome is looked at before that. A cancelled task gets CancellationError even if
    // the answer had just become whole.
    if (receiving.failure) std::rethrow_exception(receiving.failure);
    if (wakeup->cancelled || !finished) throw CancellationError();
    if (receiving.stoppedByHandler) throw URLError(URLError::Code::cancelled, "cancelled");
    if (result != CURLE_OK) throw transportError(result, errorText);
    if (!receiving.responded) throw URLError(URLError::Code::connectionLost, "The network connection was lost.");
}

Response load(const URLRequest& request) {
    // Both methods answer true, so load() never ends as stopped by its handler.
    struct Collecting final : URLResponseHandler {
        Response response;
        bool didReceiveResponse(int status) override {
            response.status = status;
            // Whatever was collected before this status is dropped, so the body belongs to the
            // last status reported.
            response.body.clear();
            return true;
        }
        bool didReceiveData(std::span<const std::uint8_t> chunk) override {
            response.body.insert(response.body.end(), chunk.begin(), chunk.end());
            return true;
        }
    } collecting;
    stream(request, collecting);
    // A member of a local isn't moved by a plain return; without the move the whole body would be
    // copied.
    return std::move(collecting.response);
}

}  // namespace tolvane::URLLoading
