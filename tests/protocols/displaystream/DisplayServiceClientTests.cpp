// The display service client against the virtual iPhone's CoreDevice
// feature service over RemoteXPC: the three requests as the device receives
// them, with the start parameters' keys in wire order and their XPC kinds.
#include <gtest/gtest.h>

#include "protocols/xpc/CoreDeviceFixture.h"
#include "protocols/displaystream/DisplayServiceClient.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::displaystream {
namespace {

using coredevice::CoreDeviceServiceClient;
using coredevice::fixture::at;
using coredevice::fixture::FeatureServiceEnd;
using coredevice::fixture::keysOf;
using xpc::XPCObject;

const Uuid session = *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");

TEST(StartParameters, ListTheirEntriesInWireOrderWithTheirKinds) {
    std::vector<std::uint8_t> offer{1, 2, 3};
    XPCObject video(buildStartVideoParameters("fd00::1", 50001, "fd00::2", 50001, offer, 140, session, 3));
    EXPECT_EQ(keysOf(video), (std::vector<std::string>{"receiverIP", "receiverPort", "senderIP", "senderPort", "timeout",
                                                       "type", "direction", "negotiatorOffer",
                                                       "clientSupportedFeatures", "options"}));
    EXPECT_EQ(*at(video, "receiverIP").string(), "fd00::1");
    EXPECT_EQ(*at(video, "receiverPort").uint64(), 50001u);
    EXPECT_EQ(*at(video, "senderPort").uint64(), 50001u);
    EXPECT_EQ(*at(video, "timeout").uint64(), 3600u);
    EXPECT_EQ(*at(video, "type").string(), "video");
    EXPECT_EQ(*at(video, "direction").string(), "output");
    EXPECT_EQ(*at(video, "negotiatorOffer").data(), offer);
    EXPECT_EQ(*at(video, "clientSupportedFeatures").uint64(), 140u);
    const XPCObject& options = at(video, "options");
    EXPECT_EQ(keysOf(options),
              (std::vector<std::string>{"AVCMediaStreamNegotiatorTransportProtocolType",
                                        "AVCMediaStreamNegotiatorAccessNetworkType",
                                        "avcMediaStreamOptionClientSessionID", "CoreDeviceVideoDisplayMode",
                                        "VideoStreamForDisplayID"}));
    EXPECT_EQ(*at(at(options, "AVCMediaStreamNegotiatorTransportProtocolType"), "int").int64(), 2);
    EXPECT_EQ(*at(at(options, "AVCMediaStreamNegotiatorAccessNetworkType"), "int").int64(), 1);
    EXPECT_EQ(*at(at(options, "avcMediaStreamOptionClientSessionID"), "uuid").uuid(), session);
    EXPECT_EQ(*at(at(options, "CoreDeviceVideoDisplayMode"), "string").string(), "DisplayByID");
    EXPECT_EQ(*at(at(options, "VideoStreamForDisplayID"), "int").int64(), 3);

    // Audio has no display entries; empty texts and offers go as they are.
    XPCObject audio(buildStartAudioParameters("", 7, "", 50000, {}, 140, session));
    EXPECT_EQ(*at(audio, "type").string(), "audio");
    EXPECT_EQ(*at(audio, "receiverIP").string(), "");
    EXPECT_TRUE(at(audio, "negotiatorOffer").data()->empty());
    EXPECT_EQ(keysOf(at(audio, "options")).size(), 3u);

    // A display id beyond the signed range keeps its bits.
    XPCObject large(buildStartVideoParameters("", 0, "", 0, {}, 0, session, 0x8000000000000001ULL));
    EXPECT_EQ(*at(at(at(large, "options"), "VideoStreamForDisplayID"), "int").int64(),
              static_cast<std::int64_t>(0x8000000000000001ULL));
}

// The request's input dictionary as the device received it, with its XPC kinds.
const XPCObject& inputOf(const appledevice::CoreDeviceRequest& request) {
    return at(request.body, "CoreDevice.input");
}

TEST(DisplayServiceClient, SendsTheThreeRequestsAsTheDeviceExpectsThem) {
    FeatureServiceEnd device;
    PlistDictionary answer;
    answer.set("connection", PropertyList(PlistDictionary{}));
    // A start names its action beside its feature: the service looks it up by the action.
    device.service.on(std::string(startMediaStreamAction),
                      [&](const appledevice::CoreDeviceRequest&) -> std::vector<PropertyList> {
                          return {appledevice::CoreDeviceFeatureService::output(PropertyList(answer))};
                      });
    device.service.on(std::string(serverStatusFeature), [](const appledevice::CoreDeviceRequest&) -> std::vector<PropertyList> {
        PlistDictionary status;
        status.set("running", PropertyList(false));
        return {appledevice::CoreDeviceFeatureService::output(PropertyList(status))};
    });
    // A stop whose answer holds no output at all.
    device.service.on(std::string(stopMediaStreamAction), [](const appledevice::CoreDeviceRequest&) -> std::vector<PropertyList> {
        return {PropertyList(PlistDictionary{{"CoreDevice.invocationIdentifier", PropertyList(std::string("1"))}})};
    });

    auto results = device.withClient<std::vector<PropertyList>>([](CoreDeviceServiceClient& inner) -> Awaitable<std::vector<PropertyList>> {
        DisplayServiceClient client(std::move(inner));
        std::vector<PropertyList> out;
        std::vector<std::uint8_t> offer{9};
        out.push_back(co_await client.startMediaStream(buildStartVideoParameters("a", 1, "b", 2, offer, 140, session, 1)));
        out.push_back(co_await client.status());
        co_await client.stopAll();
        co_return out;
    });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], PropertyList(answer));
    EXPECT_EQ(*results[1].dictionary()->find("running")->boolean(), false);

    auto received = device.service.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].feature, std::string(startMediaStreamFeature));
    EXPECT_EQ(received[0].action, std::string(startMediaStreamAction));
    EXPECT_EQ(*at(inputOf(received[0]), "negotiatorOffer").data(), std::vector<std::uint8_t>{9});
    EXPECT_EQ(received[1].feature, std::string(serverStatusFeature));
    ASSERT_NE(inputOf(received[1]).dictionary(), nullptr) << "the status request always carries an input";
    EXPECT_TRUE(inputOf(received[1]).dictionary()->empty());
    EXPECT_EQ(received[2].feature, std::string(stopMediaStreamFeature));
    EXPECT_EQ(received[2].action, std::string(stopMediaStreamAction));
    EXPECT_EQ(*at(inputOf(received[2]), "stopAll").boolean(), true);
}

TEST(DisplayServiceClient, ADevicesRefusalIsItsCoreDeviceError) {
    FeatureServiceEnd device;
    device.service.on(std::string(startMediaStreamAction), [](const appledevice::CoreDeviceRequest&) -> std::vector<PropertyList> {
        return {appledevice::CoreDeviceFeatureService::error("The stream was refused.", 9999)};
    });
    device.service.on(std::string(stopMediaStreamAction), [](const appledevice::CoreDeviceRequest&) -> std::vector<PropertyList> {
        return {appledevice::CoreDeviceFeatureService::error("No.", 1)};
    });
    auto texts = device.withClient<std::vector<std::string>>([](CoreDeviceServiceClient& inner) -> Awaitable<std::vector<std::string>> {
        DisplayServiceClient client(std::move(inner));
        std::vector<std::string> out;
        try {
            co_await client.startMediaStream(buildStartAudioParameters("a", 1, "b", 2, {}, 140, session));
        } catch (const QuellinkError& error) {
            out.push_back(error.debugText());
        }
        try {
            co_await client.stopAll();
        } catch (const QuellinkError& error) {
            out.push_back(error.debugText());
        }
        co_return out;
    });
    ASSERT_EQ(texts.size(), 2u);
    for (const auto& text : texts) EXPECT_EQ(text.rfind("CoreDevice(DeviceError(", 0), 0u) << text;
    EXPECT_NE(texts[0].find(R"(\"code\": Integer(9999))"), std::string::npos) << texts[0];
}

}  // namespace
}  // namespace tolvane::quellink::displaystream
