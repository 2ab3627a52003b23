#pragma once
// Sends a bug report to the vendor's web service: a challenge from the
// service, a proof of work on it (a SHA-256 search spread over all cores
// but one), then the report as a multipart form written to a temporary
// file (mode 0600, removed whatever the outcome) and uploaded from it. The
// answer is the stored report's identifier. Failures end as BugReportError
// with a sentence for the user, as CancellationError, or as the file
// system's own error when the form can't be written.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "bugreports/BugReportSubmission.h"
#include "platform/HostSystem.h"
#include "platform/URLLoading.h"

namespace tolvane {

class BugReportSender {
public:
    using Progress = std::function<void(double)>;
    // One request, with the file to upload as its body when there is one;
    // reports the fraction of the body sent. An answer with status 0 is
    // none from HTTP.
    using Transport = std::function<URLLoading::Response(const URLRequest&, const std::optional<std::filesystem::path>&,
                                                         const Progress&)>;

    BugReportSender(std::string baseURL, Transport transport);
    // The sender of the build's web service; none when it names none.
    static std::optional<BugReportSender> bundled();
    static std::optional<BugReportSender> bundled(const std::optional<std::string>& baseAddress);
    // Requests through libcurl; progress only while the body's length is known.
    static Transport urlSession();

    const std::string& baseURL() const { return baseURL_; }

    // Blocks until the report is stored; its identifier.
    std::string send(const BugReportSubmission& submission, const Progress& progress) const;

    // The pieces, for tests.
    // The decimal counter whose SHA-256 of "<challenge>.<counter>" has at
    // least `difficulty` leading zero bits; "0" when the search was stopped.
    static std::string solve(const std::string& challenge, int difficulty);
    static int leadingZeroBits(const std::array<std::uint8_t, 32>& digest);
    static BugReportError failure(int status, const std::string& body);
    // The diagnostics as compact JSON with sorted keys, the longest value
    // cut from its start until the whole is at most 1,900,000 bytes; none
    // when it can't be made small enough.
    static std::optional<std::string> diagnosticsJSON(const std::map<std::string, std::string>& diagnostics);
    // "26.1 (25B78)": major.minor, the patch when above 0, and a build of up
    // to 12 letters and digits.
    static std::string osVersionText(const OperatingSystemVersion& version, const std::optional<std::string>& build);
    static void writeMultipart(const BugReportSubmission& submission, const std::string& challenge,
                               const std::string& solution, const std::string& boundary,
                               const std::filesystem::path& file);

private:
    struct Challenge {
        std::string challenge;
        std::int64_t difficulty = 0;
    };
    Challenge requestChallenge() const;
    std::string answer(const URLRequest& request, const std::optional<std::filesystem::path>& file,
                       const Progress& progress) const;

    std::string baseURL_;
    Transport transport_;
};

}  // namespace tolvane
