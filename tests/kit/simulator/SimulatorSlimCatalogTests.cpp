/*
 * Pins down the slim catalog and the rules built on it: which simulators can start slim, which
 * launchd jobs to turn off, and how a list of disabled jobs is read back. Categories group job
 * labels, and a label can belong to several of them. SimulatorSlim takes out what a phone, a pair
 * or a watch must keep; SimulatorSlimState goes the other way, from disabled labels to categories.
 * The tests name labels of the built-in catalog, so a change to the catalog can mean updating them
 * too.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "devices/SimulatorTypes.h"
#include "simulator/SimulatorSlimCatalog.h"
#include "simulator/SimulatorSlimState.h"

using namespace tolvane;

namespace {

SimulatorInfo slimCandidate(std::optional<std::string> family, std::string runtime, std::optional<std::string> os) {
    SimulatorInfo info;
    info.udid = DeviceIdentifier("6B1E3A52-54B5-4C1F-9E1C-3C5A0A7C2F10");
    info.name = "Test";
    info.productFamily = std::move(family);
    info.runtimeIdentifier = std::move(runtime);
    info.osVersion = std::move(os);
    return info;
}

const SimulatorSlimCatalog& catalog() { return SimulatorSlimCatalog::simslim(); }

// Union of the categories' labels. An unknown id is reported as a failure and skipped, so a
// misspelt one can't quietly shrink the expected set.
std::set<std::string> labelsOf(std::initializer_list<const char*> ids) {
    std::set<std::string> out;
    for (const char* id : ids) {
        const auto* c = catalog().category(id);
        EXPECT_NE(c, nullptr) << id;
        if (c) out.insert(c->labels.begin(), c->labels.end());
    }
    return out;
}

}  // namespace

TEST(SimulatorSlimCatalog, BuiltInCatalogHoldsItsCategoriesInOrder) {
    const auto& c = catalog();
    EXPECT_EQ(c.version, "v0.15.0");
    EXPECT_EQ(c.commit.size(), 40u);
    std::vector<std::string> ids;
    for (const auto& category : c.categories) ids.push_back(category.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"widgets", "siri", "search", "icloud", "store", "pim", "web", "family",
                                             "health", "photos", "apps", "messaging", "connectivity", "telemetry",
                                             "mdm", "other"}));
    EXPECT_EQ(std::accumulate(c.categories.begin(), c.categories.end(), 0,
                              [](int sum, const auto& category) { return sum + category.approxMemoryMB; }),
              2115);
    // Counts go by position in the ids above: 4 for widgets, 28 for siri, up to 16 for other. A
    // label shared by two categories counts in both, so their sum is larger than the number of
    // distinct labels.
    const std::vector<std::size_t> counts{4, 28, 5, 21, 14, 8, 10, 8, 14, 8, 11, 7, 11, 11, 3, 16};
    for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(c.categories[i].labels.size(), counts[i]) << ids[i];
    EXPECT_EQ(c.neverDisable.size(), 15u);
    EXPECT_EQ(c.category("siri")->alwaysEnabled, std::vector<std::string>{"com.apple.assistantd"});
    EXPECT_EQ(c.category("siri")->name, "Siri & Intelligence");
    // managed is every label and every always-enabled one, shared labels once.
    const auto managed = c.managed();
    EXPECT_TRUE(managed.contains("com.apple.sharingd"));
    EXPECT_TRUE(managed.contains("com.apple.gamed"));
    EXPECT_FALSE(managed.contains("com.apple.nanoregistryd"));
    // An unknown id comes back as its own name, while category gives a null pointer for it.
    EXPECT_EQ(c.localizedName("nothing-like-it"), "nothing-like-it");
    EXPECT_EQ(c.localizedName("widgets"), "Widgets & Wallpaper");
    EXPECT_EQ(c.category("nothing-like-it"), nullptr);
}

TEST(SimulatorSlim, UnsupportedReasons) {
    struct Row {
        const char* platform;
        std::optional<std::string> os;
        std::optional<std::string> reason;
    };
    // The platform is judged before the version, so visionOS without a version gets the platform's
    // reason. No reason means slim is possible. At the upper end the major number decides, so 27.9
    // passes and 28.1 doesn't; at the lower end the minor counts as well, and a bare 18 ranks
    // below 18.5. beta.x has no number in it and is unknown, while x.19.1 is read as 19.1.
    const Row rows[] = {
        {"tvOS", "27.0", "Slim simulators are iOS and watchOS only."},
        {"visionOS", std::nullopt, "Slim simulators are iOS and watchOS only."},
        {"iOS", std::nullopt, "Its iOS version is unknown."},
        {"iOS", "beta.x", "Its iOS version is unknown."},
        {"iOS", "28.1", "iOS 28 isn't supported yet: it starts full until Tolvane is updated for it."},
        {"iOS", "27.0", std::nullopt},
        {"iOS", "27.9", std::nullopt},
        {"iOS", "18.4", "iOS 18.4 forgets the slim settings at boot: iOS 18.5 or later starts slim."},
        {"iOS", "18", "iOS 18 forgets the slim settings at boot: iOS 18.5 or later starts slim."},
        {"iOS", "18.5", std::nullopt},
        {"iOS", "19.0", std::nullopt},
        {"iOS", "x.19.1", std::nullopt},  // pieces that are not numbers are skipped
        {"watchOS", "11.4",
         "watchOS 11.4 forgets the slim settings at boot: watchOS 11.5 or later starts slim."},
        {"watchOS", "11.5", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.platform) + " " + row.os.value_or("-"));
        EXPECT_EQ(SimulatorSlim::unsupportedReason(row.platform, row.os), row.reason);
    }
}

TEST(SimulatorSlim, CanStartSlimReadsThePlatformLikeTheList) {
    // An unknown family is judged as iOS, whatever the runtime says.
    EXPECT_TRUE(SimulatorSlim::canStartSlim(slimCandidate("Mac", "com.apple.CoreSimulator.SimRuntime.tvOS-27-0", "27.0")));
    // Without a family the platform comes from the runtime identifier, here tvOS, which is
    // refused.
    EXPECT_FALSE(SimulatorSlim::canStartSlim(slimCandidate(std::nullopt, "com.apple.CoreSimulator.SimRuntime.tvOS-27-0", "27.0")));
    EXPECT_TRUE(SimulatorSlim::canStartSlim(slimCandidate("Apple Watch", "", "27.0")));
    EXPECT_FALSE(SimulatorSlim::canStartSlim(slimCandidate("iPhone", "", "18.4")));
    EXPECT_FALSE(SimulatorSlim::canStartSlim(slimCandidate("iPhone", "", std::nullopt)));
}

TEST(SimulatorSlim, ServicesToTurnOffForPhonesWatchesAndPairs) {
    const auto phone = slimCandidate("iPhone", "", "27.0");
    const auto watch = slimCandidate("Apple Watch", "", "27.0");
    const auto alone = SimulatorSlim::servicesToTurnOff(phone, false, catalog());
    const auto paired = SimulatorSlim::servicesToTurnOff(phone, true, catalog());
    const auto onWatch = SimulatorSlim::servicesToTurnOff(watch, false, catalog());

    // The phone alone: these categories, less what kept ones share and what is never switched off.
    auto expected = labelsOf({"siri", "search", "icloud", "family", "health", "apps", "messaging", "connectivity",
                              "telemetry", "mdm", "other"});
    // Erasing comes after the union: a label that a switched-off category shares with a kept one
    // must stay on, and the union alone would still hold it.
    for (const auto& label : labelsOf({"store", "web", "photos", "pim", "widgets"})) expected.erase(label);
    for (const auto& label : catalog().neverDisable) expected.erase(label);
    EXPECT_EQ(alone, expected);

    // com.apple.navd, for one, belongs to connectivity, which goes off, and to widgets, which the
    // phone keeps, so it stays on.
    for (const char* shared : {"com.apple.navd", "com.apple.passd", "com.apple.financed", "com.apple.amsaccountsd"}) {
        EXPECT_FALSE(alone.contains(shared)) << shared;
        EXPECT_FALSE(onWatch.contains(shared)) << shared;
    }
    EXPECT_TRUE(alone.contains("com.apple.homed"));
    EXPECT_TRUE(alone.contains("com.apple.rapportd"));
    EXPECT_FALSE(alone.contains("com.apple.assistantd"));  // always enabled

    // A paired phone keeps messaging and connectivity, not homed.
    EXPECT_FALSE(paired.contains("com.apple.rapportd"));
    EXPECT_FALSE(paired.contains("com.apple.identityservicesd"));
    EXPECT_TRUE(paired.contains("com.apple.homed"));
    // A watch keeps them and homed.
    EXPECT_FALSE(onWatch.contains("com.apple.rapportd"));
    EXPECT_FALSE(onWatch.contains("com.apple.identityservicesd"));
    EXPECT_FALSE(onWatch.contains("com.apple.homed"));
    EXPECT_TRUE(onWatch.contains("com.apple.healthd"));

    // neverDisable wins over every category that lists a label.
    SimulatorSlimCatalog custom;
    // The id a isn't among the kept categories, so both labels would go off; neverDisable takes
    // out x.two and leaves x.one.
    custom.categories = {{"a", "A", "", 1, {"x.one", "x.two"}, {}}};
    custom.neverDisable = {"x.two"};
    EXPECT_EQ(SimulatorSlim::servicesToTurnOff(phone, false, custom), std::set<std::string>{"x.one"});
}

TEST(SimulatorSlimState, ReadsManagedLabelsAndCountsSlimFromTen) {
    const auto* siri = catalog().category("siri");
    // Nine managed labels and one that the catalog doesn't know: the foreign one is dropped, so
    // servicesOff has 9 entries and not 10, one short of slim.
    std::set<std::string> disabled(siri->labels.begin(), siri->labels.begin() + 9);
    disabled.insert("org.example.unmanaged");
    SimulatorSlimState nine(disabled, catalog());
    EXPECT_EQ(nine.servicesOff.size(), 9u);
    EXPECT_FALSE(nine.isSlim());
    // The tenth managed label makes it slim. One label is enough to mark a category as off, so the
    // first ten of siri must not be shared with another category, or categoriesOff would name that
    // one too.
    disabled.insert(siri->labels[9]);
    SimulatorSlimState ten(disabled, catalog());
    EXPECT_TRUE(ten.isSlim());
    EXPECT_EQ(ten.categoriesOff, std::vector<std::string>{"siri"});

    // An always-enabled label that is off counts, and marks its category off.
    SimulatorSlimState assistant({"com.apple.assistantd", "com.apple.navd"}, catalog());
    EXPECT_EQ(assistant.servicesOff, (std::set<std::string>{"com.apple.assistantd", "com.apple.navd"}));
    // com.apple.navd marks both widgets and connectivity. The ids follow the order of the catalog,
    // which puts siri between them.
    EXPECT_EQ(assistant.categoriesOff, (std::vector<std::string>{"widgets", "siri", "connectivity"}));
    EXPECT_EQ(SimulatorSlimState::full(), SimulatorSlimState());
}

TEST(SimulatorSlimState, ParsesLaunchctlPrintDisabled) {
    // A line counts if it has a label in two quotes, an arrow and then disabled or true. Spaces
    // around the arrow are optional and a trailing carriage return does no harm, which lets
    // com.apple.g through; enabled and false are not collected.
    const std::string answer =
        "disabled services = {\n"
        "\t\"com.apple.a\" => disabled\n"
        "\t\"com.apple.b\" => enabled\n"
        "\t\"com.apple.c\" => true\n"
        "\t\"com.apple.d\" disabled\n"   // no arrow
        "\t\"com.apple.e => disabled\n"  // one quote only
        "\t\"com.apple.f\" =>   \t false\n"
        "\"com.apple.g\"=>disabled\r\n"
        "}\n";
    EXPECT_EQ(SimulatorSlimState::parseDisabled(answer),
              (std::set<std::string>{"com.apple.a", "com.apple.c", "com.apple.g"}));
    EXPECT_TRUE(SimulatorSlimState::parseDisabled("").empty());
}
