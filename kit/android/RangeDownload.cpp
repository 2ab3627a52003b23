/*
 * Downloads one URL into a file, resuming after the bytes it already holds. start() measures the
 * file, asks for the rest and blocks in URLLoading::stream, which hands the answer and its chunks
 * to a local Receiver. The Receiver opens the file when the answer comes and appends to it,
 * keeping the open handle, the byte count and a failure in State. Failures met there are stored
 * rather than thrown, and start() sorts them out once the stream has returned and the file is
 * closed.
 */
#include "android/RangeDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "android/AndroidInstallItem.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "platform/URLLoading.h"

namespace tolvane {

namespace {

std::int64_t sizeOnDisk(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

// The last piece of the URL's path, or none when the URL can't be read.
std::optional<std::string> fileNameOf(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* path = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK || !path)
        return std::nullopt;
    const auto pieces = text::nonEmptyPieces(path, '/');
    std::optional<std::string> name;
    // Copied out before curl_free releases the path the pieces were cut from:
    // /repository/tools.zip gives tools.zip, and a bare / gives no name.
    if (!pieces.empty()) name = std::string(pieces.back());
    curl_free(path);
    return name;
}

// write() may take fewer bytes than asked, so the loop goes on from `done`; an interrupted call is
// repeated. A result of 0 sets no errno, so it is reported as EIO instead of looping forever.
void writeWhole(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "write");
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

// Everything one attempt changes; only the calling thread touches it.
struct RangeDownload::State {
    int handle = -1;
    // Counts the bytes in the file, not those of this transfer: it starts at the size found on
    // disk.
    std::int64_t written = 0;
    std::exception_ptr failure;
    bool started = false;

    void close() {
        if (handle >= 0) ::close(handle);
        handle = -1;
    }
    ~State() { close(); }
};

RangeDownload::RangeDownload(std::filesystem::path file, std::int64_t expectedSize, Progress progress)
    : file_(std::move(file)),
      expectedSize_(expectedSize),
      progress_(std::move(progress)),
      state_(std::make_unique<State>()) {}

// Defined here because deleting the State behind the unique_ptr needs its full definition, which
// the header lacks.
RangeDownload::~RangeDownload() = default;

void RangeDownload::start(const std::string& url) {
    if (state_->started) throw std::logic_error("RangeDownload::start called twice");
    state_->started = true;

    // A missing file starts empty; a file that can't be made fails at the
    // answer, when it is opened for writing.
    if (const int made = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); made >= 0) ::close(made);
    const std::int64_t offset = sizeOnDisk(file_);

    URLRequest request{url, 60, {{"User-Agent", "Tolvane"}}};
    // An empty file sends no Range header; one with 400 bytes sends bytes=400-.
    if (offset > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
    state_->written = offset;
    if (progress_) progress_(offset);

    struct Receiver final : URLResponseHandler {
        RangeDownload& download;
        State& state;
        const std::string& url;
        Receiver(RangeDownload& d, State& s, const std::string& u) : download(d), state(s), url(u) {}

        // Keeps the error for start() to rethrow, so that no exception has to cross the transport;
        // closing the handle makes didReceiveData ignore a later chunk.
        bool record(std::exception_ptr error) {
            state.failure = std::move(error);
            state.close();
            return false;
        }

        bool didReceiveResponse(int status) override {
            // Without O_CREAT, so a file start() couldn't make fails here. The open comes before
            // the status check: a file error is reported even when the server refused.
            const int fd = ::open(download.file_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return record(std::make_exception_ptr(
                    std::system_error(errno, std::generic_category(), "open " + download.file_.string())));
            if (status == 200 || status == 206) {
                // 200: the whole archive comes, whatever was asked.
                const bool placed = status == 200 ? ::ftruncate(fd, 0) == 0 : ::lseek(fd, 0, SEEK_END) >= 0;
                if (!placed) {
                    // close() may change errno, so it is read first.
                    const int error = errno;
                    ::close(fd);
                    return record(std::make_exception_ptr(
                        std::system_error(error, std::generic_category(), download.file_.string())));
                }
                // With 400 of 1000 bytes on disk, a 200 still brings all 1000: the count must
                // restart at 0, or only 600 of them would find room.
                if (status == 200) state.written = 0;
                state.close();
                state.handle = fd;
                return true;
            }
            ::close(fd);
            const auto name = fileNameOf(url);
            const auto message =
                name ? Localization::lookup(LocalizedString("Google's server answered %@ for %@.",
                                                            {std::to_string(status), *name}))
                     : Localization::lookup(
                           LocalizedString("Google's server answered %@ for the download.", {std::to_string(status)}));
            return record(std::make_exception_ptr(TolvaneError(message)));
        }

        bool didReceiveData(std::span<const std::uint8_t> chunk) override {
            if (state.handle < 0) return true;
            // The archive is as long as the repository list says: what a
            // server sends beyond that is never written.
            const auto room = static_cast<std::size_t>(std::max<std::int64_t>(download.expectedSize_ - state.written, 0));
            // With 1000 expected and 900 written, room is 100: a chunk of 300 is cut to 100,
            // written, and then reported as too much. The clamp to 0 keeps a file already past the
            // expected size from turning into a huge unsigned room.
            const bool overlong = chunk.size() > room;
            if (overlong) chunk = chunk.first(room);
            try {
                writeWhole(state.handle, chunk);
            } catch (...) {
                return record(std::current_exception());
            }
            state.written += static_cast<std::int64_t>(chunk.size());
            if (download.progress_) download.progress_(state.written);
            if (overlong) {
                const auto listed = TransferRate::sizeText(download.expectedSize_);
                const auto name = fileNameOf(url);
                const auto message =
                    name ? Localization::lookup(LocalizedString("Google's server sent more than the %@ listed for %@.",
                                                                {listed, *name}))
                         : Localization::lookup(LocalizedString(
                               "Google's server sent more than the %@ listed for the download.", {listed}));
                return record(std::make_exception_ptr(TolvaneError(message)));
            }
            return true;
        }
    } receiver(*this, *state_, url);

    // Caught rather than passed through, so the handle is closed and a recorded failure can take
    // precedence.
    std::exception_ptr ended;
    try {
        URLLoading::stream(request, receiver);
    } catch (...) {
        ended = std::current_exception();
    }
    state_->close();
    // A failure recorded on the way wins, then cancellation, then the
    // transport's error, then a short file.
    if (state_->failure) std::rethrow_exception(state_->failure);
    if (ended) {
        // Rethrown to sort it by type: a URLError becomes a cancellation or a readable message,
        // and another exception leaves start() unchanged.
        try {
            std::rethrow_exception(ended);
        } catch (const URLError& error) {
            if (error.code() == URLError::Code::cancelled) throw CancellationError();
            throw TolvaneError::localized(LocalizedString("The download stopped: %@", {error.localizedDescription()}));
        }
    }
    // The partial file stays, so a new object for the same path picks up from its size.
    if (state_->written < expectedSize_)
        throw TolvaneError::localized(
            LocalizedString("The download ended early (%@ of %@). Try again.",
                            {TransferRate::sizeText(state_->written), TransferRate::sizeText(expectedSize_)}));
}

}  // namespace tolvane
