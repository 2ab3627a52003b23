// set_language over a scripted host and engine: arguments are checked before
// any device is looked at, devices that can't change their language are
// refused with where the user changes it, the engine gets the canonical tag
// and region format, and the answer says what the device shows and what the
// agent must know next.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceLanguage.h"
#include "devices/DeviceRecord.h"
#include "devicetools/DeviceHandlers.h"
#include "devicetools/SetLanguageTool.h"
#include "engine/LanguageSwitching.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "support/FakeAgentHost.h"
#include "support/Refusal.h"
#include "support/ScriptedEngine.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using std::nullopt;
using Strings = std::vector<std::string>;

// An engine that changes its language as told: it notes each change and
// answers what the test set, or throws what the test set.
class LanguageEngine : public testing::ScriptedEngine, public LanguageSwitching {
public:
    // The kind is given apart from the record and nothing here checks that the two agree, so each
    // caller has to pair them properly.
    LanguageEngine(DeviceRecord record, EngineKind kind) : ScriptedEngine(std::move(record)), kind_(kind) {}

    // Both the query and the change return this same value, so a test scripts the state the device
    // reports afterwards, whatever language was asked for. By default that is French first, then
    // en-US, with region format fr_US.
    DeviceLanguage answer{{"fr", "en-US"}, "fr_US", true};
    // Once set, this is thrown by each later setLanguage until the test clears it; deviceLanguage
    // still answers.
    std::optional<TolvaneError> failure;
    std::optional<bool> locked;
    // One pair per setLanguage call, in call order, holding exactly the arguments the engine
    // received. The second half is nullopt when no region format was passed.
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;

    EngineKind kind() const override { return kind_; }
    std::optional<bool> isLocked() override { return locked; }
    DeviceLanguage deviceLanguage() override { return answer; }
    DeviceLanguage setLanguage(const std::string& language, const std::optional<std::string>& locale) override {
        // The call is noted before the throw, so a change that fails still appears in the list.
        changes.emplace_back(language, locale);
        if (failure) throw *failure;
        return answer;
    }

private:
    EngineKind kind_;
};

// Builds a record for real hardware. Callers vary the identity, product type and device class; the
// OS version and USB id are the same for all, so no test here may rely on them to tell devices
// apart.
DeviceRecord languageRealDevice(std::string udid, std::string name, std::string productType, std::string deviceClass) {
    DeviceRecord record(std::move(udid), std::move(name));
    record.productType = std::move(productType);
    record.deviceClass = std::move(deviceClass);
    record.osVersion = "27.0";
    record.usbDeviceID = 4;
    return record;
}

// GoogleTest builds a new fixture for each test, so records, scripted answers and noted changes
// never carry over from one test to the next. Within one test they do.
class SetLanguage : public ::testing::Test {
protected:
    // Has to stay declared above the engines: members are initialized in declaration order, and
    // the initializers below call add(), which writes through this pointer.
    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    std::shared_ptr<MCPAgent> agent = std::make_shared<MCPAgent>();
    // Null until the first run(), then replaced by each one, so it shows only the latest call's
    // device and structured record.
    std::shared_ptr<MCPCall> call;

    std::shared_ptr<LanguageEngine> simulator = add(testing::bootedPhoneRecord("SIM-1", "Test Phone"), EngineKind::simulator);
    std::shared_ptr<LanguageEngine> iPad = add(languageRealDevice("IPAD-1", "iPad Air", "iPad14,1", "iPad"), EngineKind::native);
    std::shared_ptr<LanguageEngine> pixel =
        add(DeviceRecord(testing::testEmulator("Pixel_9", "Pixel 9", AndroidEmulator::State::booted)), EngineKind::android);

    // Registers one device in both places the host keeps: its record in the list and its engine
    // under the udid. The returned pointer is the very engine the host holds, so a test can script
    // it before a run and read its changes afterwards.
    std::shared_ptr<LanguageEngine> add(const DeviceRecord& record, EngineKind kind) {
        auto engine = std::make_shared<LanguageEngine>(record, kind);
        host->records.push_back(record);
        host->engines[record.udid.text()] = engine;
        return engine;
    }

    // Runs the tool with the agent and then the call made current around it, and passes its
    // contents back through both scopes. A throw from the tool leaves by the same way, which the
    // refusal checks depend on.
    std::vector<MCPContent> run(const json& arguments, bool wantsData = false) {
        // Stored before the tool starts, so the call can still be inspected when the tool throws.
        call = std::make_shared<MCPCall>(nullopt, wantsData);
        tt::ToolContext context{host, nullptr, {}};
        return MCPAgent::withCurrent(agent, [&] {
            return MCPCall::withCurrent(call, [&] { return tt::setLanguage(arguments, context); });
        });
    }
    // Uses at(0) so that an empty result throws and fails the test instead of reading past the
    // end.
    std::string answer(const json& arguments) { return run(arguments).at(0).text; }
};

TEST_F(SetLanguage, BadArgumentsAreRefusedBeforeAnyDeviceIsLookedAt) {
    // The three endings separate text that isn't shaped like a tag, a well-formed tag for an
    // unknown language, and a malformed region format. For example, "fr;rm -rf" gets the first and
    // "xq" the second.
    const std::string notATag = " isn't a language tag: give one such as fr, pt-BR, zh-Hans or ja";
    const std::string unknown = " isn't a language Tolvane knows: give a tag such as fr, pt-BR, zh-Hans or ja";
    const std::string notAFormat = " isn't a region format: give one such as fr_FR, en_GB or ja_JP";
    struct Case {
        json arguments;
        std::string message;
    };
    // A braced list of pairs that each start with a string becomes a JSON object, so {{"language",
    // 42}} is an object with one key. A number is quoted back as "", just like a missing language,
    // while blanks are quoted as they were given.
    const Case cases[] = {
        {json::object(), "language \"\"" + notATag},
        {{{"language", 42}}, "language \"\"" + notATag},
        {{{"language", "  "}}, "language \"  \"" + notATag},
        {{{"language", std::string(41, 'a')}}, "language \"" + std::string(41, 'a') + "\"" + notATag},
        {{{"language", "fr;rm -rf"}}, "language \"fr;rm -rf\"" + notATag},
        {{{"language", "xq"}}, "language \"xq\"" + unknown},
        {{{"language", "fr-QQ"}}, "language \"fr-QQ\" names no region Tolvane knows (QQ): give a tag such as fr, "
                                  "fr-CA or pt-BR"},
        {{{"language", "fr"}, {"locale", "   "}}, "locale \"   \"" + notAFormat},
        {{{"language", "fr"}, {"locale", "fr"}},
         "locale \"fr\" isn't a region format Tolvane knows: give a language and a region, such as fr_FR, en_GB or "
         "ja_JP"},
        // The tag is checked first.
        {{{"language", ""}, {"locale", "fr FR"}}, "language \"\"" + notATag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        EXPECT_EQ(testing::refusalMessage([&] { run(c.arguments); }, ToolErrorCode::invalidArguments), c.message);
        // This is the current case's own call, since run() made a new one.
        EXPECT_EQ(call->device(), nullopt) << "no device was looked up";
    }
    // Checked once after the loop: the engines' lists only grow, so a change made by any of the
    // cases would still show here.
    for (const auto& engine : {simulator, iPad, pixel}) EXPECT_TRUE(engine->changes.empty());
    EXPECT_TRUE(host->acted.empty());
}

TEST_F(SetLanguage, DevicesThatCantChangeTheirLanguageAreRefused) {
    // A real watch and TV are refused from their records: neither has a
    // running engine, which resolving them would refuse otherwise.
    host->records.push_back(languageRealDevice("WATCH-1", "Wrist", "Watch7,1", "Watch"));
    host->records.push_back(languageRealDevice("TV-1", "Den TV", "AppleTV14,1", "AppleTV"));
    // A phone whose engine doesn't switch languages.
    const DeviceRecord plain = languageRealDevice("PHONE-1", "Old Phone", "iPhone17,1", "iPhone");
    // Registered by hand because add() would build a LanguageEngine, and this case needs an engine
    // without LanguageSwitching.
    host->records.push_back(plain);
    host->engines[plain.udid.text()] = std::make_shared<testing::ScriptedEngine>(plain);

    const std::string prefix = "Nothing was sent: set_language changes iPhones, iPads, their simulators and Android devices, not ";
    // Adjacent literals join before the + is applied, so each entry is the prefix followed by one
    // whole sentence.
    const std::pair<const char*, std::string> cases[] = {
        {"Wrist", prefix + "Wrist: an Apple Watch shows its iPhone's language (the Watch app on the iPhone \u203A "
                           "General \u203A Language & Region)."},
        {"Den TV", prefix + "Den TV: change it in the Apple TV's Settings \u203A General \u203A Language."},
        {"Old Phone", prefix + "Old Phone: change it in its Settings, or run one app in another language with "
                               "launch_app's language."},
    };
    // The lambda uses a structured binding from the enclosing loop, which standard C++ allows from
    // C++20 on.
    for (const auto& [name, message] : cases)
        EXPECT_EQ(testing::refusalMessage([&] { run({{"language", "fr"}, {"device", name}}); },
                                          ToolErrorCode::unsupported),
                  message);
    EXPECT_TRUE(host->acted.empty());
}

TEST_F(SetLanguage, TheEngineGetsTheCanonicalTagAndRegionFormat) {
    simulator->answer = {{"pt-BR", "fr", "en-US"}, "pt_BR", true};
    // Both arguments are untidy on purpose. " pt_br " loses its blanks and becomes pt-BR, with a
    // hyphen; "pt-br@calendar=gregorian" loses everything from the @ and becomes pt_BR, with an
    // underscore.
    const auto contents = run({{"language", " pt_br "}, {"locale", "pt-br@calendar=gregorian"}, {"device", "Test Phone"}},
                              true);
    ASSERT_EQ(simulator->changes.size(), 1u);
    EXPECT_EQ(simulator->changes[0], (std::pair<std::string, std::optional<std::string>>{"pt-BR", "pt_BR"}));
    EXPECT_EQ(host->acted, Strings{"SIM-1"});
    // Compared as exact text, so key order and spacing count too.
    EXPECT_EQ(call->structured.get(), R"({"language":"pt-BR","languages":["pt-BR","fr","en-US"],"locale":"pt_BR"})");
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents[0].text,
              "Test Phone shows Portuguese (Brazil) (pt-BR) now, region format pt_BR. Its languages, in order: pt-BR, "
              "fr, en-US. SpringBoard started again, so the apps that were open closed.");

    // An empty locale is none; a device that reports no languages is told
    // by the tag asked for, and the record leaves the locale out.
    simulator->answer = {{}, nullopt, false};
    // An empty locale is accepted as absent, whereas one made of blanks is refused in the argument
    // test above.
    EXPECT_EQ(answer({{"language", "de"}, {"locale", ""}, {"device", "Test Phone"}}), "Test Phone shows German (de) now.");
    EXPECT_EQ(simulator->changes.back(), (std::pair<std::string, std::optional<std::string>>{"de", nullopt}));
    run({{"language", "de"}, {"device", "Test Phone"}}, true);
    EXPECT_EQ(call->structured.get(), R"({"language":"de","languages":[]})");
    run({{"language", "de"}, {"device", "Test Phone"}});
    EXPECT_EQ(call->structured.get(), nullopt) << "an agent's call wants no record";
}

TEST_F(SetLanguage, TheAnswerSaysWhatTheDeviceShowsAndWhatComesNext) {
    struct Case {
        const char* name;
        // Must be the engine of the device named in the arguments; otherwise the script lands on
        // one engine and the tool asks another.
        std::shared_ptr<LanguageEngine> engine;
        json arguments;
        DeviceLanguage result;
        std::optional<bool> locked;
        std::string answer;
    };
    // Starts with a space because it is appended to the restart sentence. Of the cases below, it
    // is expected only where a native engine restarted and reports itself locked.
    const std::string lockedIPad =
        " iOS locked iPad Air, as after a language change in Settings: only the user can unlock it (Face ID or "
        "passcode): ask them with request_human_action (for Tolvane to unlock it, they save its passcode in Settings "
        "\u203A Automation with Always Allow, or give it to you for set_automation) before the next step.";
    // The region sentence is expected where no locale was given and the format's language differs
    // from the one shown: fr with en_US gets it, zh-Hans with zh-Hans_US doesn't. A list of one
    // language isn't spelled out. The Pixel is asked for de but reports de-DE, and the answer
    // names what it reports.
    const Case cases[] = {
        {"a real iPad whose region stayed",
         iPad,
         {{"language", "fr"}, {"device", "iPad Air"}},
         {{"fr"}, "en_US", true},
         false,
         "iPad Air shows French (fr) now, region format en_US. SpringBoard started again, so the apps that were open "
         "closed. Its region format stays en_US: dates and numbers follow it unless you give a locale (e.g. locale "
         "fr_FR)."},
        {"a real iPad that locked",
         iPad,
         {{"language", "fr"}, {"device", "iPad Air"}},
         {{"fr"}, "fr_FR", true},
         true,
         "iPad Air shows French (fr) now, region format fr_FR. SpringBoard started again, so the apps that were open "
         "closed." + lockedIPad},
        {"a real iPad that didn't restart isn't asked about its lock",
         iPad,
         {{"language", "fr"}, {"device", "iPad Air"}},
         {{"fr"}, "fr_FR", false},
         true,
         "iPad Air shows French (fr) now, region format fr_FR."},
        {"a locked simulator gets no lock sentence",
         simulator,
         {{"language", "zh-Hans"}, {"device", "Test Phone"}},
         {{"zh-Hans", "en-US"}, "zh-Hans_US", true},
         true,
         "Test Phone shows Chinese (Simplified) (zh-Hans) now, region format zh-Hans_US. Its languages, in order: "
         "zh-Hans, en-US. SpringBoard started again, so the apps that were open closed."},
        {"the region sentence needs no locale from the agent",
         simulator,
         {{"language", "ja"}, {"locale", "en_GB"}, {"device", "Test Phone"}},
         {{"ja"}, "en_GB", true},
         nullopt,
         "Test Phone shows Japanese (ja) now, region format en_GB. SpringBoard started again, so the apps that were "
         "open closed."},
        {"Android never restarts SpringBoard",
         pixel,
         {{"language", "de"}, {"device", "Pixel 9"}},
         {{"de-DE", "en-US"}, "en_US", true},
         true,
         "Pixel 9 shows German (Germany) (de-DE) now, region format en_US. Its languages, in order: de-DE, en-US. Apps "
         "redrew in it; one given its own language (launch_app's language) keeps that one. Its region format stays "
         "en_US: dates and numbers follow it unless you give a locale (e.g. locale de_DE)."},
        {"a language of no country goes with the world's region",
         pixel,
         {{"language", "eo"}, {"device", "Pixel 9"}},
         {{"eo"}, "en_US", false},
         nullopt,
         "Pixel 9 shows Esperanto (eo) now, region format en_US. Apps redrew in it; one given its own language "
         "(launch_app's language) keeps that one. Its region format stays en_US: dates and numbers follow it unless "
         "you give a locale (e.g. locale eo_001)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both values are set for every case because cases share engines; a lock left over from
        // the one before would change the next answer.
        c.engine->answer = c.result;
        c.engine->locked = c.locked;
        // Matching the whole text also proves that sentences which don't apply are absent.
        EXPECT_EQ(answer(c.arguments), c.answer);
    }
}

TEST_F(SetLanguage, FailuresOfResolvingAndOfTheEnginePassThrough) {
    EXPECT_EQ(testing::refusalMessage([&] { run({{"language", "fr"}, {"device", "Nobody"}}); },
                                      ToolErrorCode::deviceNotFound),
              "No device matches \"Nobody\". Call list_devices.")
        << "a name that matches no device is refused whole, however the host words it";

    simulator->failure = TolvaneError("Set Test Phone's language to fr, but it reports en-US first.");
    // Caught by hand because this error carries no code, while the refusal helper is given an
    // expected one.
    try {
        run({{"language", "fr"}, {"device", "Test Phone"}}, true);
        ADD_FAILURE() << "nothing was thrown";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Set Test Phone's language to fr, but it reports en-US first.");
        EXPECT_EQ(error.code(), nullopt);
    }
    EXPECT_TRUE(host->acted.empty()) << "a failed change is no agent action";
    // This run did ask for a record, so its absence comes from the failure.
    EXPECT_EQ(call->structured.get(), nullopt);
}

}  // namespace
}  // namespace tolvane
