#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bugreports/BugReportSender.h"
#include "bugreports/BugReportSubmission.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "support/LoopbackWebServer.h"
#include "support/TestSupport.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::LoopbackWebServer;

namespace {

const std::vector<std::uint8_t> pngBytes{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};

int senderZeroBits(const std::string& text) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return BugReportSender::leadingZeroBits(digest);
}

// A temporary directory of its own, the service on loopback and a
// submission with one picture.
struct SenderFixture {
    tolvane::testing::TempDir files;
    tolvane::testing::TempDir tmp;
    tolvane::testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    LoopbackWebServer server;
    BugReportSender sender{server.url("/base"), BugReportSender::urlSession()};
    BugReportSubmission submission{" jo@example.com\t", "It froze.\n", {}, std::nullopt,
                                   BuildInfo("812", "1.4.0", "Linux 12")};
    std::mutex mutex;
    std::vector<std::string> tempFilesAtUpload;
    std::vector<unsigned> modesAtUpload;
    int challenges = 0;
    int difficulty = 8;
    std::vector<LoopbackWebServer::Reply> uploadReplies;  // then {"id":"R-1"}

    SenderFixture() {
        tolvane::testing::writeFile(files / "shot \"1\".png", std::string(pngBytes.begin(), pngBytes.end()));
        submission.attachments.push_back(*BugReportSubmission::Attachment::file(files / "shot \"1\".png"));
        server.setHandler([this](const LoopbackWebServer::Request& request) {
            std::lock_guard guard(mutex);
            if (request.path == "/base/api/bug-reports/challenge") {
                ++challenges;
                return LoopbackWebServer::Reply{
                    200, nlohmann::json{{"challenge", "c" + std::to_string(challenges)}, {"difficulty", difficulty}}.dump(),
                    {}};
            }
            for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
                tempFilesAtUpload.push_back(entry.path().filename().string());
                modesAtUpload.push_back(tolvane::testing::modeOf(entry.path()));
            }
            if (!uploadReplies.empty()) {
                auto reply = uploadReplies.front();
                uploadReplies.erase(uploadReplies.begin());
                return reply;
            }
            return LoopbackWebServer::Reply{200, R"({"id":"R-1","extra":true})", {}};
        });
    }
    bool tempFolderEmpty() const { return std::filesystem::is_empty(tmp.path()); }
};

TEST(BugReportSender, ProvesWorkThenUploadsTheFormFromAPrivateFile) {
    SenderFixture f;
    std::vector<double> fractions;
    std::mutex fractionsMutex;
    const auto id = f.sender.send(f.submission, [&](double fraction) {
        std::lock_guard guard(fractionsMutex);
        fractions.push_back(fraction);
    });
    EXPECT_EQ(id, "R-1");

    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& challenge = requests[0];
    EXPECT_EQ(challenge.method, "POST");
    EXPECT_EQ(challenge.header("accept"), "application/json");
    EXPECT_EQ(challenge.header("x-tolvane-client"), "1");
    EXPECT_FALSE(challenge.hasHeader("content-type"));
    EXPECT_EQ(challenge.body, "");

    const auto& upload = requests[1];
    EXPECT_EQ(upload.path, "/base/api/bug-reports");
    EXPECT_EQ(upload.header("x-tolvane-client"), "1.4.0");
    const std::string type = upload.header("content-type");
    const std::string prefix = "multipart/form-data; boundary=Tolvane-";
    ASSERT_EQ(type.rfind(prefix, 0), 0u);
    const std::string boundary = type.substr(type.find('=') + 1);
    EXPECT_TRUE(Uuid::parse(boundary.substr(8)));

    // The solution proves the work asked for.
    const std::string solutionField = "name=\"solution\"\r\n\r\n";
    const auto at = upload.body.find(solutionField) + solutionField.size();
    const std::string solution = upload.body.substr(at, upload.body.find("\r\n", at) - at);
    EXPECT_GE(senderZeroBits("c1." + solution), 8);

    const auto part = [&](const std::string& name, const std::string& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    const std::string os = upload.body.substr(upload.body.find("name=\"osVersion\"\r\n\r\n") + 20);
    const std::string expected =
        part("challenge", "c1") + part("solution", solution) + part("email", "jo@example.com") +
        part("description", "It froze.\n") + part("appVersion", "1.4.0") + part("appBuild", "812") +
        part("osVersion", os.substr(0, os.find("\r\n"))) + "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"attachments\"; filename=\"shot _1_.png\"\r\n"
        "Content-Type: image/png\r\n\r\n" + std::string(pngBytes.begin(), pngBytes.end()) + "\r\n--" + boundary +
        "--\r\n";
    EXPECT_EQ(upload.body, expected);
    EXPECT_EQ(std::to_string(upload.body.size()), upload.header("content-length"));

    // The form waited in one 0600 file of its own, gone afterwards.
    ASSERT_EQ(f.tempFilesAtUpload.size(), 1u);
    const auto& name = f.tempFilesAtUpload[0];
    EXPECT_EQ(name.rfind("Tolvane-BugReport-", 0), 0u);
    EXPECT_TRUE(Uuid::parse(name.substr(18, 36)));
    EXPECT_EQ(name.substr(54), ".multipart");
    EXPECT_EQ(f.modesAtUpload[0], 0600u);
    EXPECT_TRUE(f.tempFolderEmpty());
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

TEST(BugReportSender, AFailedChallengeIsTriedOnceMore) {
    {
        SenderFixture f;
        f.uploadReplies = {{400, R"({"error":"challenge_failed","message":"Stale."})", {}}};
        EXPECT_EQ(f.sender.send(f.submission, {}), "R-1");
        EXPECT_EQ(f.challenges, 2);
        const auto requests = f.server.requests();
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_NE(requests[1].header("content-type"), requests[3].header("content-type"));  // a new boundary
        EXPECT_NE(requests[3].body.find("\r\n\r\nc2\r\n"), std::string::npos);
    }
    SenderFixture f;
    f.uploadReplies = {{400, R"({"error":"challenge_failed","message":"Stale."})", {}},
                       {400, R"({"error":"challenge_failed","message":"Stale again."})", {}}};
    try {
        f.sender.send(f.submission, {});
        FAIL() << "sent";
    } catch (const BugReportError& error) {
        EXPECT_EQ(error, BugReportError::refused("challenge_failed", "Stale again."));
    }
    EXPECT_EQ(f.server.requests().size(), 4u);
    EXPECT_TRUE(f.tempFolderEmpty());
}

TEST(BugReportSender, ADifficultyOutOfRangeEndsBeforeAnyWork) {
    for (int difficulty : {0, -1, 29}) {
        SCOPED_TRACE(difficulty);
        SenderFixture f;
        f.difficulty = difficulty;
        try {
            f.sender.send(f.submission, {});
            FAIL() << "sent";
        } catch (const BugReportError& error) {
            EXPECT_EQ(error.kind(), BugReportError::Kind::unavailable);
            EXPECT_EQ(error.errorDescription(), "Tolvane couldn't send the report. Try again later.");
        }
        EXPECT_EQ(f.server.requests().size(), 1u);
    }
}

TEST(BugReportSender, FailureAnswersBecomeSentencesForTheUser) {
    const std::string later = "Tolvane couldn't send the report right now. Try again later.";
    const std::string hour = "You've sent several reports in a short time. Try again in an hour.";
    struct Case {
        int status;
        std::string body;
        BugReportError expected;
    };
    const Case cases[] = {
        {429, R"({"error":"bad_email","message":"No."})", BugReportError::unavailable(AgentText(hour))},
        {400, R"({"error":"rate_limited"})", BugReportError::unavailable(AgentText(hour))},
        // Every 5xx is the service's own trouble, whatever code its body
        // gives; up to 499 the code and sentence are the refusal.
        {499, R"({"error":"bad_email","message":"No."})", BugReportError::refused("bad_email", "No.")},
        {500, R"({"error":"bad_email","message":"No."})", BugReportError::unavailable(AgentText(later))},
        {503, R"({"error":"bad_email"})", BugReportError::unavailable(AgentText(later))},
        {599, R"({"error":"bad_email","message":"No."})", BugReportError::unavailable(AgentText(later))},
        {400, R"({"error":"maintenance"})", BugReportError::unavailable(AgentText(later))},
        {404, "", BugReportError::refused("http_404", "The server refused the report (404).")},
        {422, R"({"error":"bad_email","message":"That address bounces."})",
         BugReportError::refused("bad_email", "That address bounces.")},
        {302, "not json", BugReportError::refused("http_302", "The server refused the report (302).")},
        // An empty code or sentence is as good as none.
        {448, R"({"error":"","message":""})", BugReportError::refused("http_448", "The server refused the report (448).")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(BugReportSender::failure(c.status, c.body), c.expected);
    }

    // Transport failures.
    BugReportSubmission submission{"jo@example.com", "x", {}, std::nullopt, BuildInfo("1", "1", "")};
    const auto failingWith = [](std::function<URLLoading::Response()> outcome) {
        return BugReportSender("http://127.0.0.1:9/", [outcome](const URLRequest&,
                                                                 const std::optional<std::filesystem::path>&,
                                                                 const BugReportSender::Progress&) { return outcome(); });
    };
    try {
        failingWith([]() -> URLLoading::Response { throw URLError(URLError::Code::cannotConnect, "no"); })
            .send(submission, {});
        FAIL();
    } catch (const BugReportError& error) {
        EXPECT_EQ(error.errorDescription(), "Tolvane couldn't reach its server. Try again later.");
    }
    EXPECT_THROW(failingWith([]() -> URLLoading::Response { throw URLError(URLError::Code::cancelled, "stop"); })
                     .send(submission, {}),
                 CancellationError);
    try {
        failingWith([] { return URLLoading::Response{200, tolvane::text::bytes("[]")}; }).send(submission, {});
        FAIL();
    } catch (const BugReportError& error) {
        EXPECT_EQ(error.errorDescription(), "Tolvane couldn't send the report. Try again later.");
    }

    // The edges of each class of status, as the service answers them: no
    // HTTP status at all, a refusal, an outage.
    const std::string unsent = "Tolvane couldn't send the report. Try again later.";
    const std::string body = R"({"error":"bad_email","message":"No."})";
    const std::vector<std::pair<int, std::string>> answers{
        {99, unsent}, {100, "No."}, {199, "No."}, {300, "No."}, {499, "No."},
        {500, later}, {599, later}, {600, unsent},
    };
    for (const auto& [status, sentence] : answers) {
        SCOPED_TRACE(status);
        try {
            failingWith([status = status, body] {
                return URLLoading::Response{status, tolvane::text::bytes(body)};
            }).send(submission, {});
            ADD_FAILURE() << "sent";
        } catch (const BugReportError& error) {
            EXPECT_EQ(error.errorDescription(), sentence);
        }
    }
}

TEST(BugReportSender, CancellingTheSearchSendsNothingAndLeavesNoFile) {
    SenderFixture f;
    f.difficulty = 28;  // far beyond what a test finds
    std::atomic<bool> ended{false};
    auto task = Task<>::spawn([&] {
        try {
            f.sender.send(f.submission, {});
        } catch (const CancellationError&) {
            ended = true;
        }
    });
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return f.server.requests().size() == 1; }));
    task.cancel();
    tolvane::testing::waitReady(task);
    EXPECT_TRUE(ended);
    EXPECT_EQ(f.server.requests().size(), 1u);
    EXPECT_TRUE(f.tempFolderEmpty());
}

TEST(BugReportSender, ThePiecesOfTheForm) {
    std::array<std::uint8_t, 32> digest{};
    digest[2] = 0x1F;
    EXPECT_EQ(BugReportSender::leadingZeroBits(digest), 19);
    digest[2] = 0;
    EXPECT_EQ(BugReportSender::leadingZeroBits(digest), 256);
    const auto solution = BugReportSender::solve("abc", 12);
    EXPECT_GE(senderZeroBits("abc." + solution), 12);

    EXPECT_EQ(BugReportSender::osVersionText({26, 1, 0}, std::string("25B78")), "26.1 (25B78)");
    EXPECT_EQ(BugReportSender::osVersionText({26, 0, 0}, std::nullopt), "26.0");
    EXPECT_EQ(BugReportSender::osVersionText({12, 5, 2}, std::string("6.1.0-18-amd64")), "12.5.2");

    EXPECT_EQ(BugReportSender::diagnosticsJSON({}), "{}");
    // 2,000,000 bytes of JSON whose longest value has 1,000,000 characters:
    // a quarter of it goes, then everything up to its first line feed.
    std::string longest = "start\n" + std::string(999'994, 'a');
    longest.replace(300'000, 1, "\n");
    const std::string other(2'000'000 - 1'000'000 - 19, 'b');
    std::map<std::string, std::string> diagnostics{{"log", longest}, {"z", other}};
    ASSERT_EQ(nlohmann::json(diagnostics).dump().size(), 2'000'000u);
    const auto cut = nlohmann::json::parse(*BugReportSender::diagnosticsJSON(diagnostics));
    const std::string kept = cut["log"];
    EXPECT_EQ(kept.rfind("…\n", 0), 0u);
    EXPECT_EQ(kept.size(), std::string("…\n").size() + 750'000 - (300'000 - 250'000) - 1);
    EXPECT_EQ(cut["z"], other);
    // Nothing left to cut: no diagnostics part.
    std::map<std::string, std::string> many;
    for (int i = 0; i < 400'000; ++i) many["k" + std::to_string(i)] = "v";
    EXPECT_FALSE(BugReportSender::diagnosticsJSON(many));

    EXPECT_FALSE(BugReportSender::bundled());  // this build names no service
    EXPECT_EQ(BugReportSender::bundled(std::string("https://service.test"))->baseURL(), "https://service.test");
}

TEST(BugReportSender, TheFormLeavesOutWhatTheBuildDoesNotHave) {
    SenderFixture f;
    f.submission.build = BuildInfo("1234567890", "", "");
    f.submission.diagnostics = std::map<std::string, std::string>{};
    f.submission.attachments.clear();
    f.sender.send(f.submission, {});
    const auto upload = f.server.requests().at(1);
    EXPECT_EQ(upload.header("x-tolvane-client"), "0");
    EXPECT_EQ(upload.body.find("appVersion"), std::string::npos);
    EXPECT_EQ(upload.body.find("appBuild"), std::string::npos);
    EXPECT_NE(upload.body.find("name=\"diagnostics\"\r\n\r\n{}\r\n"), std::string::npos);
}

}  // namespace
