/*
 * Drives a report from challenge to stored identifier: send fetches a challenge, has solve search
 * for its counter, writes the form to a file and uploads it, in that order. The threads of one
 * search share a Search object, in which solve waits for the first answer. Both requests go
 * through answer, which turns transport errors and statuses outside 2xx into exceptions, so its
 * callers only ever parse the body of a success.
 */
#include "bugreports/BugReportSender.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "analytics/WebService.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/Task.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

namespace {

constexpr const char* cannotSend = "Tolvane couldn't send the report. Try again later.";
constexpr const char* cannotReach = "Tolvane couldn't reach its server. Try again later.";
constexpr const char* rateLimited = "You've sent several reports in a short time. Try again in an hour.";
constexpr const char* outage = "Tolvane couldn't send the report right now. Try again later.";

BugReportError unavailable(const char* sentence) { return BugReportError::unavailable(AgentText(LocalizedString(sentence))); }

// The service's codes for a passing outage.
bool isOutageCode(const std::string& code) { return code == "unavailable" || code == "maintenance"; }

// What the workers of one search share, under its mutex.
struct Search {
    std::mutex mutex;
    std::condition_variable answeredSignal;
    // Workers still searching. After a stop, the one that brings this to 0 knows that no other can
    // still answer.
    std::size_t running = 0;
    bool stop = false;
    bool answered = false;
    std::string solution;
};

void sha256(const std::string& bytes, std::array<std::uint8_t, 32>& digest, EVP_MD_CTX* context, const EVP_MD* md) {
    unsigned int length = 0;
    EVP_DigestInit_ex(context, md, nullptr);
    EVP_DigestUpdate(context, bytes.data(), bytes.size());
    EVP_DigestFinal_ex(context, digest.data(), &length);
}

// Tests the counters first, first + step, first + 2 * step and so on. With 7 workers, the one that
// starts at 2 tests 2, 9, 16, so no counter is tested twice. There is no upper end: a worker
// leaves with a solution or when it sees stop.
void searchFrom(std::shared_ptr<Search> search, std::string challenge, int difficulty, std::uint64_t first,
                std::uint64_t step) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const EVP_MD* md = EVP_sha256();
    std::string buffer = challenge + ".";
    const std::size_t prefix = buffer.size();
    std::array<std::uint8_t, 32> digest{};
    for (std::uint64_t n = first;; n += step) {
        buffer.resize(prefix);
        buffer += std::to_string(n);
        sha256(buffer, digest, context.get(), md);
        if (BugReportSender::leadingZeroBits(digest) >= difficulty) {
            // A worker may get here after another has answered, or after a cancellation. The first
            // solution to arrive is kept, which need not be the smallest counter that fits.
            std::lock_guard guard(search->mutex);
            --search->running;
            if (!search->answered) {
                search->stop = true;
                search->answered = true;
                search->solution = std::to_string(n);
                search->answeredSignal.notify_all();
            }
            return;
        }
        // True when this worker's next counter is its first at or past a multiple of 4096, which
        // spares it from taking the mutex for each hash. With step 7 and n = 4090 the next counter
        // is 4097; its remainder 1 is below 7, so the worker looks at stop.
        if ((n + step) % 4096 < step) {
            std::lock_guard guard(search->mutex);
            if (search->stop) {
                --search->running;
                // After a cancellation without a solution the last worker to leave has to answer,
                // or solve would wait for ever. Those leaving earlier stay silent, because a
                // worker still running may yet find a solution.
                if (!search->answered && search->running == 0) {
                    search->answered = true;
                    search->solution = "0";
                    search->answeredSignal.notify_all();
                }
                return;
            }
        }
    }
}

// A single write may take only part of the bytes, so the loop drops what was taken and offers the
// rest. A call interrupted by a signal is repeated.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& file) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::filesystem::filesystem_error("couldn't write the report", file,
                                                    std::error_code(errno, std::generic_category()));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The value goes in as it is, so the boundary must not occur in it. The empty line ends the part's
// headers.
std::string textPart(const std::string& boundary, std::string_view name, std::string_view value) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
           std::string(value) + "\r\n";
}

// A quote would end the filename parameter and a line break the header line, so such characters
// become underscores: a"b.png is sent as a_b.png.
std::string safeFileName(std::string name) {
    for (char& c : name)
        if (c == '"' || c == '\\' || c == '\r' || c == '\n') c = '_';
    return name;
}

std::optional<std::string> systemBuild() {
    utsname names{};
    if (::uname(&names) != 0) return std::nullopt;
    std::string release = names.release;
    if (release.empty()) return std::nullopt;
    return release;
}

void removeQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace

BugReportSender::BugReportSender(std::string baseURL, Transport transport)
    : baseURL_(std::move(baseURL)), transport_(std::move(transport)) {}

std::optional<BugReportSender> BugReportSender::bundled() { return bundled(WebService::baseAddress()); }

std::optional<BugReportSender> BugReportSender::bundled(const std::optional<std::string>& baseAddress) {
    if (!baseAddress) return std::nullopt;
    return BugReportSender(*baseAddress, urlSession());
}

BugReportSender::Transport BugReportSender::urlSession() {
    return [](const URLRequest& request, const std::optional<std::filesystem::path>& file, const Progress& progress) {
        URLRequest sent = request;
        sent.bodyFile = file;
        if (file && progress)
            sent.onBodySent = [progress](std::int64_t done, std::int64_t expected) {
                // A length of 0 or less gives no usable fraction, so nothing is reported then.
                // Otherwise 25 of 100 bytes gives 0.25.
                if (expected > 0) progress(static_cast<double>(done) / static_cast<double>(expected));
            };
        return URLLoading::load(sent);
    };
}

// Counts from the most significant bit of the first byte. For a digest that starts with 00 1F, the
// zero byte gives 8, and the highest set bit of 1F is bit 4, which adds 7 - 4 = 3, so the result
// is 11. An all-zero digest gives 256.
int BugReportSender::leadingZeroBits(const std::array<std::uint8_t, 32>& digest) {
    int bits = 0;
    for (std::uint8_t byte : digest) {
        if (byte == 0) {
            bits += 8;
            continue;
        }
        int highest = 7;
        while (!(byte & (1u << highest))) --highest;
        return bits + (7 - highest);
    }
    return bits;
}

std::string BugReportSender::solve(const std::string& challenge, int difficulty) {
    // With a single processor the subtraction gives 0; without the lower bound no worker would
    // start and the wait below would never end.
    const std::uint64_t workers =
        static_cast<std::uint64_t>(std::max(1, HostSystem::activeProcessorCount() - 1));
    auto search = std::make_shared<Search>();
    search->running = workers;
    // A cancellation only raises stop. The wait goes on until the last worker has noticed it, and
    // the result is then "0" unless one of them still found a solution.
    auto stopper = this_task::onCancel([search] {
        std::lock_guard guard(search->mutex);
        search->stop = true;
    });
    // The threads are detached, and some may go on hashing for a moment after solve has returned.
    // Each has its own copies and a share of search, so nothing they use lives on this stack.
    for (std::uint64_t i = 0; i < workers; ++i)
        startDetachedThreadSoon([search, challenge, difficulty, i, workers] {
            searchFrom(search, challenge, difficulty, i, workers);
        });
    std::unique_lock lock(search->mutex);
    search->answeredSignal.wait(lock, [&] { return search->answered; });
    std::string solution = search->solution;
    // The cancellation handler takes this mutex too, so it is released before the handler's
    // registration is dropped.
    lock.unlock();
    stopper.reset();
    return solution;
}

// The order of the tests matters: a rate limit wins over a 5xx status, and a 5xx over the other
// codes. A 503 with the code rate_limited thus gives the rate limit sentence. Status 400 with the
// body {} is a refusal with the code http_400 and the stock sentence.
BugReportError BugReportSender::failure(int status, const std::string& body) {
    std::optional<std::string> code;
    std::optional<std::string> message;
    // The service answers {"error": code, "message": sentence}.
    const auto answer = readJson(body);
    // An empty code or sentence says no more than a missing one.
    if (answer.is_object()) {
        if (auto found = answer.find("error"); found != answer.end() && found->is_string() &&
            !found->get_ref<const std::string&>().empty())
            code = found->get<std::string>();
        if (auto found = answer.find("message"); found != answer.end() && found->is_string() &&
            !found->get_ref<const std::string&>().empty())
            message = found->get<std::string>();
    }
    if (code == "rate_limited" || status == 429) return unavailable(rateLimited);
    if (status >= 500) return unavailable(outage);
    if (code && isOutageCode(*code)) return unavailable(outage);
    return BugReportError::refused(code ? *code : "http_" + std::to_string(status),
                                   message ? *message
                                           : "The server refused the report (" + std::to_string(status) + ").");
}

// A cancelled request ends as CancellationError and not as BugReportError, so a caller can tell a
// stop from a failure. Exceptions other than URLError pass through unchanged.
std::string BugReportSender::answer(const URLRequest& request, const std::optional<std::filesystem::path>& file,
                                    const Progress& progress) const {
    URLLoading::Response response;
    try {
        response = transport_(request, file, progress);
    } catch (const URLError& error) {
        if (error.code() == URLError::Code::cancelled) throw CancellationError();
        throw unavailable(cannotReach);
    }
    // Without this test a status of 0 would reach failure and come out as a refusal with the code
    // http_0.
    if (response.status < 100 || response.status > 599) throw unavailable(cannotSend);
    const std::string body(response.body.begin(), response.body.end());
    if (response.status < 200 || response.status > 299) throw failure(response.status, body);
    return body;
}

BugReportSender::Challenge BugReportSender::requestChallenge() const {
    URLRequest request;
    request.url = WebService::appending(baseURL_, "api/bug-reports/challenge");
    request.method = "POST";
    request.timeout = 30;
    request.headers = {{"Accept", "application/json"}, {"X-Tolvane-Client", "1"}};
    const auto body = answer(request, std::nullopt, [](double) {});
    const auto json = readJson(body);
    if (!json.is_object()) throw unavailable(cannotSend);
    const auto challenge = json.find("challenge");
    const auto difficulty = json.find("difficulty");
    // A difficulty of 20.0 or "20" is turned down like a missing one. The range is checked in
    // send.
    if (challenge == json.end() || !challenge->is_string() || difficulty == json.end() ||
        !difficulty->is_number_integer())
        throw unavailable(cannotSend);
    return {challenge->get<std::string>(), difficulty->get<std::int64_t>()};
}

std::optional<std::string> BugReportSender::diagnosticsJSON(const std::map<std::string, std::string>& diagnostics) {
    constexpr std::size_t limit = 1'900'000;
    std::map<std::string, std::string> values = diagnostics;
    const auto encode = [&] { return writeJson(nlohmann::json(values), JsonStyle{.sortedKeys = true}); };
    std::string encoded;
    try {
        encoded = encode();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    while (encoded.size() > limit) {
        auto longest = values.begin();
        for (auto it = values.begin(); it != values.end(); ++it)
            if (it->second.size() > longest->second.size()) longest = it;
        if (longest == values.end()) return std::nullopt;
        const std::size_t characters = text::graphemeCount(longest->second);
        if (characters < 2) return std::nullopt;
        const std::size_t excess = encoded.size() - limit;
        // At least a quarter of the characters goes, so a long value needs few rounds even when
        // the excess is small. With 2,000,000 bytes encoded and a value of 1,200,000 characters,
        // the excess is 100,000 and the quarter 300,000, so 900,000 characters stay.
        const std::size_t cut = std::max(excess, characters / 4);
        const std::size_t keep = characters > cut ? characters - cut : 0;
        auto clusters = text::graphemes(longest->second);
        std::string tail;
        for (std::size_t i = clusters.size() - keep; i < clusters.size(); ++i) tail += clusters[i];
        // The cut can land inside a line, so what is left of that line goes too. A tail without a
        // line feed is kept whole.
        if (auto lineFeed = tail.find('\n'); lineFeed != std::string::npos) tail.erase(0, lineFeed + 1);
        longest->second = "…\n" + tail;
        encoded = encode();
    }
    return encoded;
}

std::string BugReportSender::osVersionText(const OperatingSystemVersion& version,
                                           const std::optional<std::string>& build) {
    std::string text = std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion);
    if (version.patchVersion > 0) text += "." + std::to_string(version.patchVersion);
    static const text::Regex buildShape("^[0-9A-Za-z]{1,12}$");
    if (build && buildShape.matches(*build)) text += " (" + *build + ")";
    return text;
}

void BugReportSender::writeMultipart(const BugReportSubmission& submission, const std::string& challenge,
                                     const std::string& solution, const std::string& boundary,
                                     const std::filesystem::path& file) {
    // O_EXCL refuses an existing file, and the second try in send comes with the same path, so the
    // form of the first try has to go before the file is created.
    removeQuietly(file);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::filesystem::filesystem_error("couldn't create the report", file,
                                                std::error_code(errno, std::generic_category()));
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } closing{fd};

    // The address is trimmed the way isEmail trims it before its test, so what is sent is the text
    // that was judged. The description goes unchanged.
    std::string head = textPart(boundary, "challenge", challenge) + textPart(boundary, "solution", solution) +
                       textPart(boundary, "email", text::trimmedSpacesAndTabs(submission.email)) +
                       textPart(boundary, "description", submission.description);
    if (!submission.build.version.empty()) head += textPart(boundary, "appVersion", submission.build.version);
    static const text::Regex buildNumber(R"(^\d{1,9}$)");
    if (buildNumber.matches(submission.build.buildNumber))
        head += textPart(boundary, "appBuild", submission.build.buildNumber);
    head += textPart(boundary, "osVersion", osVersionText(HostSystem().operatingSystemVersion(), systemBuild()));
    if (submission.diagnostics)
        if (auto diagnostics = diagnosticsJSON(*submission.diagnostics))
            head += textPart(boundary, "diagnostics", *diagnostics);
    writeAll(fd, head, file);

    std::vector<char> chunk(1'048'576);
    for (const auto& attachment : submission.attachments) {
        writeAll(fd,
                 "--" + boundary + "\r\nContent-Disposition: form-data; name=\"attachments\"; filename=\"" +
                     safeFileName(attachment.name) + "\"\r\nContent-Type: " +
                     std::string(mimeType(attachment.media)) + "\r\n\r\n",
                 file);
        const int in = ::open(attachment.url.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            throw std::filesystem::filesystem_error("couldn't open the attachment", attachment.url,
                                                    std::error_code(errno, std::generic_category()));
        Closing closingAttachment{in};
        for (;;) {
            const auto n = ::read(in, chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::filesystem::filesystem_error("couldn't read the attachment", attachment.url,
                                                        std::error_code(errno, std::generic_category()));
            }
            if (n == 0) break;
            writeAll(fd, std::string_view(chunk.data(), static_cast<std::size_t>(n)), file);
        }
        // Ends the attachment's data: the delimiter that follows, the closing one included, must
        // start on a new line.
        writeAll(fd, "\r\n", file);
    }
    writeAll(fd, "--" + boundary + "--\r\n", file);
}

std::string BugReportSender::send(const BugReportSubmission& submission, const Progress& progress) const {
    const auto file = paths::temporary() / ("Tolvane-BugReport-" + Uuid::random().string() + ".multipart");
    struct Removing {
        std::filesystem::path file;
        ~Removing() { removeQuietly(file); }
    } removing{file};
    bool retryAllowed = true;
    for (;;) {
        const Challenge challenge = requestChallenge();
        // Checked while still 64 bits wide, so the cast below can't lose anything. Each bit
        // doubles the expected work: 28 bits take about 268 million hashes on average.
        if (challenge.difficulty < 1 || challenge.difficulty > 28) throw unavailable(cannotSend);
        const std::string solution = solve(challenge.challenge, static_cast<int>(challenge.difficulty));
        // A cancelled search returns "0", which is no solution, so a cancellation has to end the
        // sending here, before the form is written and uploaded.
        this_task::checkCancellation();
        const std::string boundary = "Tolvane-" + Uuid::random().string();
        writeMultipart(submission, challenge.challenge, solution, boundary, file);

        URLRequest request;
        request.url = WebService::appending(baseURL_, "api/bug-reports");
        request.method = "POST";
        request.timeout = 180;
        request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                           {"Accept", "application/json"},
                           {"X-Tolvane-Client", submission.build.version.empty() ? "0" : submission.build.version}};
        try {
            const auto body = answer(request, file, progress);
            const auto json = readJson(body);
            const auto id = json.is_object() ? json.find("id") : json.end();
            if (!json.is_object() || id == json.end() || !id->is_string()) throw unavailable(cannotSend);
            return id->get<std::string>();
        } catch (const BugReportError& error) {
            // This refusal is answered with one more round that has a new challenge, solution,
            // boundary and form. The same refusal again, or another error, goes to the caller.
            if (error.kind() == BugReportError::Kind::refused && error.code() == "challenge_failed" && retryAllowed) {
                retryAllowed = false;
                continue;
            }
            throw;
        }
    }
}

}  // namespace tolvane
