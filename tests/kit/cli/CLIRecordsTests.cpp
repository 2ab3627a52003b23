/*
 * Pins the JSON form of the command-line records: which keys are written, in what order, and which
 * input decodes at all. The two helpers carry the tests: encoded goes through CLIChannel::encode,
 * so expected strings are compared byte for byte, and decoded turns a JSON failure into nullopt,
 * so tables of text can simply say readable or not. Round trips through both show that nothing is
 * lost between writer and reader.
 */
#include "cli/CLIRequest.h"
#include "cli/CLIResponse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CLIChannel.h"

namespace tolvane {
namespace {

using nlohmann::json;

const std::string recordID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Covers both ways JSON input can fail: text that doesn't parse, and a missing key or wrong type
// found while filling the record. Any other exception type escapes and fails the test.
template <class Record>
std::optional<Record> decoded(const std::string& text) {
    try {
        return json::parse(text).get<Record>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

template <class Record>
std::string encoded(const Record& record) {
    // The record becomes a json value first and is then written by the channel's own encoder, so
    // the strings below also fix key order, spacing and escaping.
    return CLIChannel::encode(json(record));
}

TEST(CLIRecords, CommandsMapToTheirRawValuesExactly) {
    using Command = CLIRequest::Command;
    const std::vector<std::pair<Command, std::string>> cases = {
        {Command::ping, "ping"}, {Command::tool, "tool"}, {Command::tools, "tools"},
        {Command::mcpSet, "mcp.set"}, {Command::activity, "activity"}, {Command::addBack, "devices.addBack"},
    };
    // Ties the table to the enum: a command added without a row here fails on the count before its
    // raw value is ever compared.
    EXPECT_EQ(allCases<Command>().size(), cases.size());
    for (const auto& [command, raw] : cases) {
        EXPECT_EQ(rawValue(command), raw);
        EXPECT_EQ(fromRawValue<Command>(raw), command);
    }
    // Matching is exact. Other letter case, the enumerator's name instead of its raw value, and a
    // trailing space are each refused.
    for (const std::string unknown : {"PING", "mcpSet", "mcp.set ", ""})
        EXPECT_FALSE(fromRawValue<Command>(unknown)) << unknown;
}

TEST(CLIRecords, ARequestCarriesOnlyWhatItHas) {
    CLIRequest ping(CLIRequest::Command::ping, std::nullopt, std::nullopt, std::nullopt, std::nullopt, recordID);
    EXPECT_EQ(ping.version, CLIChannel::version);
    // A field without a value leaves no key at all, not a null, and the keys come out in
    // alphabetical order.
    EXPECT_EQ(encoded(ping), "{\"command\":\"ping\",\"id\":\"" + recordID + "\",\"version\":1}");

    CLIRequest set(CLIRequest::Command::mcpSet, "/usr/local", std::nullopt, std::nullopt, false, recordID);
    // The switch's false is a value and is written; only an absent enabled drops the key. Testing
    // the flag for truth instead of presence would lose the request to turn the server off.
    EXPECT_EQ(encoded(set),
              "{\"app\":\"/usr/local\",\"command\":\"mcp.set\",\"enabled\":false,\"id\":\"" + recordID + "\",\"version\":1}");

    CLIRequest addBack(CLIRequest::Command::addBack, std::nullopt, std::nullopt, std::nullopt, std::nullopt, recordID);
    addBack.device = "Old iPad";
    EXPECT_EQ(encoded(addBack), "{\"command\":\"devices.addBack\",\"device\":\"Old iPad\",\"id\":\"" + recordID +
                                    "\",\"version\":1}");
    EXPECT_EQ(json::parse(encoded(addBack)).get<CLIRequest>(), addBack);

    // The arguments object travels as a string, its quotes escaped.
    CLIRequest tool(CLIRequest::Command::tool, std::nullopt, "tap", "{\"x\":12}", std::nullopt, recordID);
    // The text {"x":12} is written as a JSON string, so its quotes gain backslashes; the C++
    // literal escapes those once more.
    EXPECT_NE(encoded(tool).find("\"arguments\":\"{\\\"x\\\":12}\""), std::string::npos) << encoded(tool);
    EXPECT_EQ(decoded<CLIRequest>(encoded(tool)), tool);
    EXPECT_EQ(encoded(tool).find("secrets"), std::string::npos) << encoded(tool);

    // The values the app hides travel as a list beside the arguments.
    tool.secrets = std::vector<std::string>{"48213", "Quince \"5521\""};
    EXPECT_NE(encoded(tool).find("\"secrets\":[\"48213\",\"Quince \\\"5521\\\"\"]"), std::string::npos)
        << encoded(tool);
    EXPECT_EQ(decoded<CLIRequest>(encoded(tool)), tool);
}

TEST(CLIRecords, RequestDecodingNeedsItsThreeKeysWithTheirTypes) {
    const std::string id = "\"id\":\"" + recordID + "\"";
    // The flag says whether the text decodes. Keys nobody knows are ignored, and null for an
    // optional field counts as absent, but nothing is converted: "1", 1.5 and true are no version,
    // 1 is no enabled, and an object is no arguments because those travel as text. Secrets must be
    // a list of strings, so a lone string or a list of numbers fails.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"{" + id + ",\"version\":1,\"command\":\"ping\"}", true},
        {"{\"command\":\"ping\",\"version\":1," + id + ",\"later\":{\"a\":[1]}}", true},
        {"{" + id + ",\"version\":2,\"command\":\"reboot\"}", true},
        {"{" + id + ",\"version\":1,\"command\":\"ping\",\"app\":null,\"enabled\":null}", true},
        {"{" + id + ",\"command\":\"ping\"}", false},
        {"{" + id + ",\"version\":null,\"command\":\"ping\"}", false},
        {"{" + id + ",\"version\":\"1\",\"command\":\"ping\"}", false},
        {"{" + id + ",\"version\":1.5,\"command\":\"ping\"}", false},
        {"{" + id + ",\"version\":true,\"command\":\"ping\"}", false},
        {"{\"version\":1,\"command\":\"ping\"}", false},
        {"{" + id + ",\"version\":1}", false},
        {"{" + id + ",\"version\":1,\"command\":\"ping\",\"enabled\":1}", false},
        {"{" + id + ",\"version\":1,\"command\":\"tool\",\"arguments\":{\"x\":1}}", false},
        {"{" + id + ",\"version\":1,\"command\":\"tool\",\"secrets\":[\"4821\"]}", true},
        {"{" + id + ",\"version\":1,\"command\":\"tool\",\"secrets\":null}", true},
        {"{" + id + ",\"version\":1,\"command\":\"tool\",\"secrets\":\"4821\"}", false},
        {"{" + id + ",\"version\":1,\"command\":\"tool\",\"secrets\":[4821]}", false},
        {"[]", false},
    };
    for (const auto& [text, readable] : cases) EXPECT_EQ(decoded<CLIRequest>(text).has_value(), readable) << text;

    // The command is kept as plain text, so a request from a newer tool still decodes and can be
    // answered. Only fromRawValue, asked afterwards, finds the command unknown.
    auto unknown = decoded<CLIRequest>("{" + id + ",\"version\":2,\"command\":\"reboot\"}");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->command, "reboot");
    EXPECT_FALSE(fromRawValue<CLIRequest::Command>(unknown->command));
    // Null and absent end up the same: the app and enabled keys read as null are gone when the
    // record is written again.
    auto nulls = decoded<CLIRequest>("{" + id + ",\"version\":1,\"command\":\"ping\",\"app\":null,\"enabled\":null}");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(encoded(*nulls), "{\"command\":\"ping\",\"id\":\"" + recordID + "\",\"version\":1}");
}

TEST(CLIRecords, FailureResponseHasExactlyItsThreeKeys) {
    EXPECT_EQ(encoded(CLIResponse::failure(recordID, "Tolvane isn't ready.")),
              "{\"error\":\"Tolvane isn't ready.\",\"id\":\"" + recordID + "\",\"ok\":false}");
}

TEST(CLIRecords, ResponseDecodingTakesNullAsAbsentButNeedsOk) {
    const std::string id = "\"id\":\"" + recordID + "\"";
    // Here ok must be a real boolean, so null, 0 and a missing key all fail. A nested record may
    // be left out, but once present it has to be complete and well typed: a result without
    // isError, an image that is a number, or a port given as text makes the whole response
    // unreadable.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"{" + id + ",\"ok\":false}", true},
        {"{" + id + ",\"ok\":false,\"error\":null,\"result\":null,\"tools\":null,\"calls\":null}", true},
        {"{" + id + ",\"ok\":true,\"newer\":\"field\"}", true},
        {"{" + id + ",\"ok\":null}", false},
        {"{" + id + "}", false},
        {"{" + id + ",\"ok\":0}", false},
        {"{" + id + ",\"ok\":true,\"tools\":{}}", false},
        {"{" + id + ",\"ok\":true,\"result\":{\"text\":\"t\"}}", false},
        {"{" + id + ",\"ok\":true,\"result\":{\"text\":\"t\",\"isError\":false,\"images\":[1]}}", false},
        {"{" + id + ",\"ok\":true,\"mcp\":{\"enabled\":true,\"running\":true,\"port\":\"1\",\"url\":\"u\"}}", false},
    };
    for (const auto& [text, readable] : cases) EXPECT_EQ(decoded<CLIResponse>(text).has_value(), readable) << text;
    auto bare = decoded<CLIResponse>("{" + id + ",\"ok\":false,\"error\":null}");
    ASSERT_TRUE(bare);
    // The values follow the order of the fields: id, ok, then the optional ones. A new field in
    // the middle of CLIResponse shifts this list.
    EXPECT_EQ(*bare, (CLIResponse{recordID, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt}));
}

TEST(CLIRecords, AFailedToolAnswerIsWrittenByteForByteAndReadsBack) {
    CLIResponse response;
    response.id = recordID;
    response.ok = false;
    response.error = "No device is booted.";
    // Positional as well: version, build, process id, path and the headless flag, as the expected
    // text below shows.
    response.app = CLIAppInfo{"1.4", "212", 4242, "/opt/tolvane", true};
    CLIToolResult result;
    result.text = "No device is booted.";
    result.isError = true;
    result.device = CLIToolResult::Device{"Pixel 8", "emulator-5554"};
    // This is JSON kept as text inside JSON, so its quotes are escaped in the output, while the
    // slash in b/c is written as it is.
    result.data = "{\"a\":\"b/c\"}";
    result.images = std::vector<std::string>{"/tmp/tolvane-cli/1.png"};
    result.errorCode = "deviceNotFound";
    // Set to false and not left empty, so the key must appear. An absent inputSent is a different
    // answer from one that says no input was sent.
    result.inputSent = false;
    response.result = result;

    EXPECT_EQ(encoded(response),
              "{\"app\":{\"build\":\"212\",\"headless\":true,\"path\":\"/opt/tolvane\",\"pid\":4242,\"version\":\"1.4\"},"
              "\"error\":\"No device is booted.\",\"id\":\"" + recordID + "\",\"ok\":false,"
              "\"result\":{\"data\":\"{\\\"a\\\":\\\"b/c\\\"}\",\"device\":{\"name\":\"Pixel 8\",\"udid\":\"emulator-5554\"},"
              "\"errorCode\":\"deviceNotFound\",\"images\":[\"/tmp/tolvane-cli/1.png\"],\"inputSent\":false,"
              "\"isError\":true,\"text\":\"No device is booted.\"}}");
    EXPECT_EQ(decoded<CLIResponse>(encoded(response)), response);
}

TEST(CLIRecords, ToolListsStatusAndRecordedCallsTravelInTheirForms) {
    CLIResponse response;
    response.id = recordID;
    response.ok = true;
    response.tools = std::vector<CLIToolInfo>{{"tap", "Taps.", "{\"type\":\"object\"}"}};
    response.mcp = CLIMCPStatus{true, false, 8765, "http://127.0.0.1:8765/mcp", "port in use"};
    FlowRecordedCall call;
    // Dates are written as seconds counted from 978,307,200 seconds after the clock's epoch. Ten
    // seconds past that point is therefore expected as 10.0 below.
    call.date = Clock::WallTime(std::chrono::seconds(978'307'200 + 10));
    call.tool = "tap";
    call.arguments = "{}";
    response.calls = std::vector<FlowRecordedCall>{call};

    const json written = json::parse(encoded(response));
    EXPECT_EQ(written.at("tools").dump(), "[{\"description\":\"Taps.\",\"inputSchema\":\"{\\\"type\\\":\\\"object\\\"}\",\"name\":\"tap\"}]");
    EXPECT_EQ(CLIChannel::encode(written.at("mcp")),
              "{\"enabled\":true,\"error\":\"port in use\",\"port\":8765,\"running\":false,\"url\":\"http://127.0.0.1:8765/mcp\"}");
    EXPECT_EQ(written.at("calls").at(0).at("date"), 10.0);
    // The recorded arguments stay a string in the output, even though the text {} could have been
    // written as an object.
    EXPECT_TRUE(written.at("calls").at(0).at("arguments").is_string());
    EXPECT_EQ(decoded<CLIResponse>(encoded(response)), response);
}

TEST(CLIRecords, AppPidMustFitThirtyTwoBits) {
    // Both ends of the 32-bit range are accepted and one step beyond either is refused. Cut down
    // to 32 bits, 2147483648 would turn into -2147483648 and name another process. A fraction
    // isn't truncated and a quoted number isn't parsed.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"2147483647", true}, {"-2147483648", true}, {"2147483648", false}, {"-2147483649", false},
        {"12.5", false}, {"\"12\"", false},
    };
    for (const auto& [pid, readable] : cases) {
        const std::string text = "{\"version\":\"1\",\"build\":\"2\",\"path\":\"/p\",\"pid\":" + pid + "}";
        EXPECT_EQ(decoded<CLIAppInfo>(text).has_value(), readable) << pid;
    }
}

}  // namespace
}  // namespace tolvane
