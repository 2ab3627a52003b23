// The CoreDevice client against the virtual iPhone's feature service over
// RemoteXPC on nghttp2: the envelope as the device receives it, the reading
// of plain replies and of streams, and the pure pieces (version dictionary,
// stream messages) as tables.
#include <sys/socket.h>

#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "CoreDeviceFixture.h"
#include "RunAwaitable.h"
#include "appledevice/CoreDeviceFeatureService.h"
#include "appledevice/RemoteXpcServer.h"
#include "protocols/quellink/Log.h"
#include "foundation/Text.h"
#include "protocols/quellink/Quellink.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/xpc/CoreDeviceServiceClient.h"

namespace tolvane::quellink::coredevice {
namespace {

using appledevice::CoreDeviceFeatureService;
using fixture::at;
using fixture::Failure;
using fixture::failureOf;
using fixture::FeatureServiceEnd;
using fixture::keysOf;
using testing::runAwaitable;
using xpc::XPCObject;

bool isLowerCaseUuidV4(const std::string& text) {
    auto parsed = Uuid::parse(text);
    return parsed && text.size() == 36 && text == text::lowercased(text) && (parsed->bytes()[6] >> 4) == 4;
}

TEST(CoreDeviceEnvelope, CarriesItsEntriesInOrderWithTheirKinds) {
    FeatureServiceEnd device;
    device.service.on("com.example.feature", [](const auto&) {
        return std::vector<PropertyList>{CoreDeviceFeatureService::output("fine")};
    });
    device.service.on("com.example.action", [](const auto&) {
        return std::vector<PropertyList>{CoreDeviceFeatureService::output(1)};
    });
    device.withClient<int>([](CoreDeviceServiceClient& client) -> Awaitable<int> {
        xpc::XPCDictionary input{{"wanted", XPCObject(true)}};
        co_await client.invoke("com.example.feature", input);
        co_await client.invoke("com.example.feature");
        const PlistDictionary numbered{{"n", 3}};
        co_await client.invokeActionWithPlist("com.example.action", numbered);
        co_await client.invokeWithPlistAction("com.example.feature", "com.example.action", PlistDictionary{});
        co_return 0;
    });
    const auto received = device.service.received();
    ASSERT_EQ(received.size(), 4u);

    // A feature without an action: protocol version 0, no action identifier.
    const auto& featureOnly = received[0].body;
    EXPECT_EQ(keysOf(featureOnly),
              (std::vector<std::string>{"CoreDevice.CoreDeviceDDIProtocolVersion", "CoreDevice.action",
                                        "CoreDevice.coreDeviceVersion", "CoreDevice.deviceIdentifier",
                                        "CoreDevice.featureIdentifier", "CoreDevice.input",
                                        "CoreDevice.invocationIdentifier"}));
    EXPECT_EQ(at(featureOnly, "CoreDevice.CoreDeviceDDIProtocolVersion"), XPCObject(std::int64_t{0}));
    EXPECT_EQ(at(featureOnly, "CoreDevice.action"), XPCObject(xpc::XPCDictionary()));
    xpc::XPCDictionary version;
    version.set("originalComponentsCount", XPCObject(std::int64_t{2}));
    version.set("components", XPCObject(XPCObject::Array{XPCObject(std::uint64_t{629}), XPCObject(std::uint64_t{3})}));
    version.set("stringValue", XPCObject("629.3"));
    EXPECT_EQ(at(featureOnly, "CoreDevice.coreDeviceVersion"), XPCObject(version));
    EXPECT_EQ(at(featureOnly, "CoreDevice.featureIdentifier"), XPCObject("com.example.feature"));
    EXPECT_EQ(at(featureOnly, "CoreDevice.input"), XPCObject(xpc::XPCDictionary{{"wanted", XPCObject(true)}}));
    // No input is an empty dictionary.
    EXPECT_EQ(at(received[1].body, "CoreDevice.input"), XPCObject(xpc::XPCDictionary()));

    // Both identifiers are fresh lower-case version-4 UUIDs in every request.
    std::set<std::string> identifiers;
    for (const auto& request : received)
        for (const char* key : {"CoreDevice.deviceIdentifier", "CoreDevice.invocationIdentifier"}) {
            const auto& text = *at(request.body, key).string();
            EXPECT_TRUE(isLowerCaseUuidV4(text)) << text;
            identifiers.insert(text);
        }
    EXPECT_EQ(identifiers.size(), 8u);

    // An action without a feature: protocol version 2, no feature identifier.
    const auto& actionOnly = received[2].body;
    EXPECT_EQ(keysOf(actionOnly),
              (std::vector<std::string>{"CoreDevice.CoreDeviceDDIProtocolVersion", "CoreDevice.action",
                                        "CoreDevice.coreDeviceVersion", "CoreDevice.deviceIdentifier",
                                        "CoreDevice.input", "CoreDevice.invocationIdentifier",
                                        "CoreDevice.actionIdentifier"}));
    EXPECT_EQ(at(actionOnly, "CoreDevice.CoreDeviceDDIProtocolVersion"), XPCObject(std::int64_t{2}));
    EXPECT_EQ(at(actionOnly, "CoreDevice.input"), XPCObject(xpc::XPCDictionary{{"n", XPCObject(std::int64_t{3})}}));

    // Both: all eight entries, version 2.
    EXPECT_EQ(keysOf(received[3].body).size(), 8u);
    EXPECT_EQ(at(received[3].body, "CoreDevice.CoreDeviceDDIProtocolVersion"), XPCObject(std::int64_t{2}));
    EXPECT_EQ(received[3].feature, "com.example.feature");
    EXPECT_EQ(received[3].action, "com.example.action");
}

TEST(CoreDeviceInvocation, ReadsTheOutputOrTheDevicesErrorFromTheReply) {
    struct Case {
        const char* name;
        PropertyList reply;
        std::string expected;  // the output's rendering, or the failure's text
        std::vector<std::string> warnings;
    };
    const PlistDictionary bothKeys{{"CoreDevice.output", "kept"}, {"CoreDevice.error", "ignored"}};
    const PlistDictionary errorOnly{{"CoreDevice.error", PlistDictionary{{"code", 7}}}};
    const PlistDictionary neither{{"unrelated", true}};
    const std::vector<Case> cases = {
        {"output", CoreDeviceFeatureService::output(PlistDictionary{{"a", 1}}), "Dictionary({\"a\": Integer(1)})", {}},
        {"output beside an error", bothKeys, "String(\"kept\")", {}},
        {"error only", errorOnly, "device returned an error: Dictionary({\"code\": Integer(7)})",
         {"XPC response did not have an output: Dictionary({\"CoreDevice.error\": Dictionary({\"code\": Integer(7)})})"}},
        {"neither", neither, "device response missing required field `CoreDevice.output`",
         {"XPC response did not have an output: Dictionary({\"unrelated\": Boolean(true)})"}},
        {"array", PropertyList(PropertyList::Array{1, 2}), "device response field `(root)` had an unexpected type or shape",
         {"XPC response was not a dictionary"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureServiceEnd device;
        device.service.on("f", [&](const auto&) { return std::vector<PropertyList>{c.reply}; });
        log::LogCapture log;
        const auto got = device.withClient<std::string>([](CoreDeviceServiceClient& client) -> Awaitable<std::string> {
            try {
                co_return compactText(co_await client.invoke("f"));
            } catch (const QuellinkError& error) {
                EXPECT_EQ(error.kind(), QuellinkError::Kind::CoreDevice);
                co_return error.what();
            }
        });
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(log.texts(log::Level::warning), c.warnings);
    }
}

TEST(CoreDeviceInvocation, RefusesAnInputThatIsNoDictionaryWithoutSending) {
    FeatureServiceEnd device;
    device.service.on("f", [](const auto&) { return std::vector<PropertyList>{CoreDeviceFeatureService::output(1)}; });
    const auto failures = device.withClient<std::vector<Failure>>(
        [](CoreDeviceServiceClient& client) -> Awaitable<std::vector<Failure>> {
            std::vector<Failure> out;
            out.push_back(co_await failureOf(client.invokeWithPlist("f", PropertyList("text"))));
            out.push_back(co_await failureOf(client.invokeActionWithPlist("f", PropertyList(PropertyList::Array{}))));
            out.push_back(co_await failureOf(client.invokeWithPlistAction("f", "g", PropertyList(3))));
            // The client is still usable: the next answer is its own.
            EXPECT_EQ(co_await client.invoke("f"), PropertyList(1));
            co_return out;
        });
    for (const auto& failure : failures) {
        EXPECT_EQ(failure.text, "device response field `(input)` had an unexpected type or shape");
        EXPECT_EQ(failure.debug, "CoreDevice(MalformedField(\"(input)\"))");
    }
    EXPECT_EQ(device.service.received().size(), 1u);
}

TEST(CoreDeviceInvocation, AnUnknownFeatureGetsTheDevicesError) {
    FeatureServiceEnd device;
    const auto failure = device.withClient<Failure>(
        [](CoreDeviceServiceClient& client) -> Awaitable<Failure> { co_return co_await failureOf(client.invoke("nope")); });
    EXPECT_EQ(failure.debug.rfind("CoreDevice(DeviceError(", 0), 0u) << failure.debug;
    EXPECT_NE(failure.text.find("nope is not supported"), std::string::npos) << failure.text;
}

// Every item of a stream: the values, then "(end)" or the failure's text.
Awaitable<std::vector<std::string>> drainStream(CoreDeviceStream& stream) {
    std::vector<std::string> items;
    while (true) {
        try {
            auto value = co_await stream.next();
            if (!value) {
                items.push_back("(end)");
                break;
            }
            items.push_back(compactText(*value));
        } catch (const QuellinkError& error) {
            items.push_back(error.what());
            break;
        }
    }
    // A finished stream yields nothing more.
    EXPECT_FALSE(co_await stream.next());
    co_return items;
}

TEST(CoreDeviceStreaming, DeliversValuesAcrossMessagesUntilTheStreamEnds) {
    FeatureServiceEnd device;
    device.service.on("com.example.stream", [](const auto&) {
        return CoreDeviceFeatureService::stream({{1, 2}, {}, {"three"}});
    });
    device.service.on("after", [](const auto&) { return std::vector<PropertyList>{CoreDeviceFeatureService::output("own")}; });
    std::size_t receivedBeforeFirstRead = 99;
    const auto items = device.withClient<std::vector<std::string>>(
        [&](CoreDeviceServiceClient& client) -> Awaitable<std::vector<std::string>> {
            const xpc::XPCDictionary options{{"opt", XPCObject(false)}};
            auto stream = client.invokeStreamingAction("com.example.stream", std::nullopt, XPCObject(options));
            // Nothing goes out before the stream is read: a plain call first
            // is the device's first request.
            EXPECT_EQ(co_await client.invoke("after"), PropertyList("own"));
            receivedBeforeFirstRead = device.service.received().size();
            auto items = co_await drainStream(stream);
            // After the end the client reads its own answers again.
            EXPECT_EQ(co_await client.invoke("after"), PropertyList("own"));
            co_return items;
        });
    EXPECT_EQ(receivedBeforeFirstRead, 1u);
    EXPECT_EQ(items, (std::vector<std::string>{"Integer(1)", "Integer(2)", "String(\"three\")", "(end)"}));

    const auto received = device.service.received();
    ASSERT_EQ(received.size(), 3u);
    const auto& envelope = received[1].body;
    EXPECT_TRUE(received[1].streaming);
    EXPECT_EQ(at(envelope, "CoreDevice.CoreDeviceDDIProtocolVersion"), XPCObject(std::int64_t{2}));
    EXPECT_FALSE(envelope.dictionary()->contains("CoreDevice.actionIdentifier"));
    const auto& input = at(envelope, "CoreDevice.input");
    EXPECT_EQ(keysOf(input), (std::vector<std::string>{"actualInput", "streamProxy"}));
    EXPECT_EQ(at(input, "actualInput"), XPCObject(xpc::XPCDictionary{{"opt", XPCObject(false)}}));
    const auto& proxy = at(input, "streamProxy");
    EXPECT_EQ(keysOf(proxy), std::vector<std::string>{"sideChannel"});
    ASSERT_TRUE(at(proxy, "sideChannel").uuid());
    EXPECT_EQ(at(proxy, "sideChannel").uuid()->bytes()[6] >> 4, 4);
}

TEST(CoreDeviceStreaming, AnErrorEndsTheStreamAfterTheValuesBeforeIt) {
    FeatureServiceEnd device;
    device.service.on("act", [](const auto&) {
        PlistDictionary status{{"receivedError", "gone"}, {"finishStreaming", true}};
        return std::vector<PropertyList>{CoreDeviceFeatureService::pushing({"first"}),
                                         PlistDictionary{{"CoreDevice.XPCMessageKey.sideChannelStatus", status}}};
    });
    log::LogCapture log;
    const auto items = device.withClient<std::vector<std::string>>(
        [](CoreDeviceServiceClient& client) -> Awaitable<std::vector<std::string>> {
            auto stream = client.invokeStreamingAction("feat", std::string("act"), XPCObject("any kind"));
            co_return co_await drainStream(stream);
        });
    EXPECT_EQ(items, (std::vector<std::string>{"String(\"first\")", "device returned an error: String(\"gone\")"}));
    // Unlike a plain invocation, a stream's failures are not logged.
    EXPECT_TRUE(log.texts(log::Level::warning).empty());
    const auto received = device.service.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(at(received[0].body, "CoreDevice.actionIdentifier"), XPCObject("act"));
    EXPECT_EQ(received[0].input, PropertyList("any kind"));
}

TEST(CoreDeviceStreaming, ReadsEachStatusMessageInItsOrderOfChecks) {
    using Dict = PlistDictionary;
    const std::string status = "CoreDevice.XPCMessageKey.sideChannelStatus";
    struct Case {
        const char* name;
        PropertyList message;
        std::string expected;  // "values: ...", "end", or the failure's text
    };
    const std::vector<Case> cases = {
        {"not a dictionary", PropertyList("x"), "device response field `(root)` had an unexpected type or shape"},
        {"no status", Dict{{"other", 1}}, "device response missing required field `sideChannelStatus`"},
        {"no status, an error", Dict{{"CoreDevice.error", "bad"}}, "device returned an error: String(\"bad\")"},
        {"status not a dictionary", Dict{{status, 1}}, "device response field `sideChannelStatus` had an unexpected type or shape"},
        {"error and finish", Dict{{status, Dict{{"receivedError", 5}, {"finishStreaming", true}}}},
         "device returned an error: Integer(5)"},
        {"finish", Dict{{status, Dict{{"finishStreaming", "whatever"}}}}, "end"},
        {"finish beside pushing", Dict{{status, Dict{{"pushing", Dict{{"elements", PropertyList::Array{1}}}}, {"finishStreaming", 0}}}},
         "end"},
        {"no pushing", Dict{{status, Dict{}}}, "device response missing required field `pushing`"},
        {"pushing not a dictionary", Dict{{status, Dict{{"pushing", PropertyList::Array{}}}}},
         "device response missing required field `pushing`"},
        {"no elements", Dict{{status, Dict{{"pushing", Dict{}}}}},
         "device response field `elements` had an unexpected type or shape"},
        {"elements not an array", Dict{{status, Dict{{"pushing", Dict{{"elements", Dict{}}}}}}},
         "device response field `elements` had an unexpected type or shape"},
        {"empty elements", Dict{{status, Dict{{"pushing", Dict{{"elements", PropertyList::Array{}}}}}}}, "values:"},
        {"elements", Dict{{status, Dict{{"pushing", Dict{{"elements", PropertyList::Array{1, "b"}}}}}}},
         "values: Integer(1) String(\"b\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        try {
            auto response = parseStreamResponse(c.message);
            if (std::holds_alternative<StreamEnd>(response)) {
                got = "end";
            } else {
                got = "values:";
                for (const auto& value : std::get<PropertyList::Array>(response)) got += " " + compactText(value);
            }
        } catch (const QuellinkError& error) {
            EXPECT_EQ(error.kind(), QuellinkError::Kind::CoreDevice);
            got = error.what();
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(CoreDeviceVersion, KeepsOnlyTheNumericPiecesAndCountsThem) {
    struct Case {
        const char* text;
        std::vector<std::uint64_t> components;
    };
    const std::vector<Case> cases = {
        {"629.3", {629, 3}},
        {"1.beta.2", {1, 2}},
        {"+7..8.", {7, 8}},
        {"-1.18446744073709551615.18446744073709551616", {18446744073709551615ull}},
        {"1.2a.++3. 4", {1}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto version = createXpcVersionFromString(c.text);
        XPCObject::Array expected;
        for (auto n : c.components) expected.emplace_back(n);
        EXPECT_EQ(keysOf(XPCObject(version)),
                  (std::vector<std::string>{"originalComponentsCount", "components", "stringValue"}));
        EXPECT_EQ(*version.find("originalComponentsCount"), XPCObject(static_cast<std::int64_t>(expected.size())));
        EXPECT_EQ(*version.find("components"), XPCObject(expected));
        EXPECT_EQ(*version.find("stringValue"), XPCObject(c.text));
    }
}

}  // namespace
}  // namespace tolvane::quellink::coredevice
