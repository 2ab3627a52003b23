#include "simulator/SimulatorSlimCatalog.h"

#include <algorithm>
#include <charconv>

#include "devices/SimulatorTypes.h"
#include "foundation/Hashing.h"
#include "foundation/Localization.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorSlimState.h"

namespace tolvane {

namespace {

SimulatorSlimCatalog makeSimslim() {
    SimulatorSlimCatalog catalog;
    catalog.version = "v0.15.0";
    catalog.commit = "0000000000000000000000000000000000000000";
    catalog.categories = {
        {"widgets",
         "Widgets & Wallpaper",
         "Home and Lock Screen widgets, wallpaper posters, and Live Activities stop updating.",
         675,
         {
             "com.apple.PosterBoard", "com.apple.chronod", "com.apple.liveactivitiesd",
             "com.apple.navd"
         },
         {}},
        {"siri",
         "Siri & Intelligence",
         "Siri, speech features, and Apple Intelligence services are unavailable.",
         265,
         {
             "com.apple.assistant_cdmd", "com.apple.assistant_service", "com.apple.siriactionsd",
             "com.apple.siriinferenced", "com.apple.siriknowledged", "com.apple.sirittsd",
             "com.apple.siri.context.service", "com.apple.siri.acousticsignature",
             "com.apple.corespeechd", "com.apple.voiced", "com.apple.voicebankingd",
             "com.apple.speechmodeltrainingd", "com.apple.intelligenceplatformd",
             "com.apple.intelligencecontextd", "com.apple.intelligenceflowd",
             "com.apple.intelligencetasksd", "com.apple.generativeexperiencesd",
             "com.apple.knowledgeconstructiond", "com.apple.naturallanguaged",
             "com.apple.textunderstandingd", "com.apple.modelcatalogd", "com.apple.modelmanagerd",
             "com.apple.mlhostd", "com.apple.mlruntimed", "com.apple.suggestd", "com.apple.parsecd",
             "com.apple.parsec-fbf", "com.apple.proactiveeventtrackerd"
         },
         {"com.apple.assistantd"}},
        {"search",
         "Spotlight & Search",
         "Spotlight and Settings search return no results, and Recents in Files and the document picker fails to load.",
         50,
         {
             "com.apple.searchd", "com.apple.searchtoold", "com.apple.spotlightknowledged",
             "com.apple.spotlightknowledged.updater", "com.apple.corespotlightservice"
         },
         {}},
        {"icloud",
         "iCloud & Apple Account",
         "iCloud sync, Apple Account, Keychain, and backup workflows will not work.",
         100,
         {
             "com.apple.appleaccountd", "com.apple.appleaccounttransparencyd",
             "com.apple.appleidsetupd", "com.apple.akd", "com.apple.amsaccountsd",
             "com.apple.amsengagementd", "com.apple.amsondevicestoraged", "com.apple.cloudd",
             "com.apple.cloudphotod", "com.apple.ckdiscretionaryd", "com.apple.cloudsettingssyncagent",
             "com.apple.bird", "com.apple.syncdefaultsd", "com.apple.cdpd", "com.apple.sosd",
             "com.apple.SecureBackupDaemon", "com.apple.TrustedPeersHelper",
             "com.apple.protectedcloudstorage.protectedcloudkeysyncing", "com.apple.icloudmailagent",
             "com.apple.icloudsubscriptionoptimizerd", "com.apple.communicationtrustd"
         },
         {}},
        {"store",
         "App Store, Push & Media",
         "Remote push notifications and StoreKit or App Store testing will not work.",
         80,
         {
             "com.apple.appstored", "com.apple.appstorecomponentsd", "com.apple.apsd",
             "com.apple.itunescloudd", "com.apple.itunesstored", "com.apple.storekitd",
             "com.apple.amsaccountsd", "com.apple.amsengagementd", "com.apple.amsondevicestoraged",
             "com.apple.passd", "com.apple.financed", "com.apple.videosubscriptionsd",
             "com.apple.assetsubscriptiond", "com.apple.musicd"
         },
         {}},
        {"pim",
         "Mail, Calendar & Contacts",
         "Contacts, Calendar, Reminders, and Mail-backed pickers or sync may fail.",
         80,
         {
             "com.apple.email.maild", "com.apple.exchangesyncd", "com.apple.dataaccess.dataaccessd",
             "com.apple.calaccessd", "com.apple.remindd", "com.apple.contactsd",
             "com.apple.contacts.postersyncd", "com.apple.peopled"
         },
         {}},
        {"web",
         "Safari Sync & Web Services",
         "Universal links and Safari sync or background web services will not work.",
         50,
         {
             "com.apple.SafariBookmarksSyncAgent", "com.apple.Safari.History",
             "com.apple.Safari.passwordbreachd", "com.apple.Safari.SafeBrowsing.Service",
             "com.apple.safarifetcherd", "com.apple.WebBookmarks.webbookmarksd",
             "com.apple.webkit.adattributiond", "com.apple.webkit.webpushd", "com.apple.webprivacyd",
             "com.apple.swcd"
         },
         {}},
        {"family",
         "Family & Screen Time",
         "Family Sharing, Screen Time, and usage tracking stop working.",
         65,
         {
             "com.apple.familycircled", "com.apple.FamilyControlsAgent",
             "com.apple.familynotification", "com.apple.askpermissiond", "com.apple.asktod",
             "com.apple.ScreenTimeAgent", "com.apple.ScreenTimeSettingsAgent",
             "com.apple.UsageTrackingAgent"
         },
         {}},
        {"health",
         "Health, Home & Fitness",
         "HealthKit, HomeKit, and Fitness integrations will not work.",
         135,
         {
             "com.apple.healthd", "com.apple.healthappd", "com.apple.healthcontentd",
             "com.apple.healtheventsd", "com.apple.healthrecordsd", "com.apple.finhealthd",
             "com.apple.homed", "com.apple.homeeventsd", "com.apple.fitcore",
             "com.apple.fitcore.session", "com.apple.fitnesscoachingd",
             "com.apple.fitnessintelligenced", "com.apple.activityawardsd",
             "com.apple.activitysharingd"
         },
         {}},
        {"photos",
         "Photos & Media Analysis",
         "Photo picker, Photos-library workflows, and media analysis may fail.",
         60,
         {
             "com.apple.photoanalysisd", "com.apple.photosface", "com.apple.mediaanalysisd",
             "com.apple.mediaanalysisd.service", "com.apple.mediastream.mstreamd",
             "com.apple.medialibraryd", "com.apple.assetsd", "com.apple.assetsd.nebulad"
         },
         {}},
        {"apps",
         "News, Weather, Maps & Games",
         "News, Weather, Maps background data, and game-controller services are unavailable.",
         90,
         {
             "com.apple.newsd", "com.apple.weatherd", "com.apple.Maps.mapssyncd",
             "com.apple.Maps.mapspushd", "com.apple.Maps.geocorrectiond",
             "com.apple.maps.destinationd", "com.apple.MapKit.SnapshotService",
             "com.apple.jetpackassetd", "com.apple.tipsd", "com.apple.gamesaved",
             "com.apple.GameController.gamecontrollerd"
         },
         {"com.apple.gamed"}},
        {"messaging",
         "Messaging & FaceTime",
         "iMessage, FaceTime, and related identity services will not work.",
         60,
         {
             "com.apple.identityservicesd", "com.apple.ids_simd",
             "com.apple.imautomatichistorydeletionagent", "com.apple.imcore.imtransferagent",
             "com.apple.imdpersistence.IMDPersistenceAgent", "com.apple.facetimemessagestored",
             "com.apple.telephonyutilities.callservicesd"
         },
         {}},
        {"connectivity",
         "Sharing & Device Connectivity",
         "AirDrop, Continuity, CarPlay, Watch, and Find My connectivity will not work.",
         65,
         {
             "com.apple.rapportd", "com.apple.companiond", "com.apple.carkitd", "com.apple.wcd",
             "com.apple.tvremoted", "com.apple.avatarsd", "com.apple.stickersd",
             "com.apple.sociallayerd", "com.apple.announced", "com.apple.navd",
             "com.apple.findmy.findmylocated"
         },
         {"com.apple.sharingd"}},
        {"telemetry",
         "Ads, Diagnostics & Telemetry",
         "DeviceCheck plus analytics, diagnostics, and feedback services are unavailable.",
         105,
         {
             "com.apple.ap.adprivacyd", "com.apple.ap.promotedcontentd",
             "com.apple.diagnosticextensionsd", "com.apple.feedbackd", "com.apple.rtcreportingd",
             "com.apple.securityuploadd", "com.apple.geoanalyticsd", "com.apple.triald",
             "com.apple.followupd", "com.apple.purplebuddy.budd", "com.apple.devicecheckd"
         },
         {}},
        {"mdm",
         "Device Management",
         "Declarative device management, and MDM or configuration-profile workflows that use it, will not work.",
         10,
         {
             "com.apple.remotemanagementd", "com.apple.RemoteManagementAgent",
             "com.apple.managedassetsd"
         },
         {}},
        {"other",
         "Other Background Services",
         "Wallet, App Clips, accessibility asset downloads, merchant, business, and miscellaneous background services are unavailable.",
         225,
         {
             "com.apple.financed", "com.apple.passd", "com.apple.merchantd", "com.apple.coreidvd",
             "com.apple.businessservicesd", "com.apple.deviceaccessd", "com.apple.replicatord",
             "com.apple.linkd", "com.apple.ind", "com.apple.storagedatad", "com.apple.StatusKitAgent",
             "com.apple.countryd", "com.apple.mobileassetd",
             "com.apple.managedconfiguration.passcodenagd", "com.apple.accessibility.axassetsd",
             "com.apple.ClipServices.clipserviced"
         },
         {}},
    };
    catalog.neverDisable = {
        "com.apple.nanoregistryd", "com.apple.nanoregistrylaunchd", "com.apple.nanoprefsyncd.2",
        "com.apple.nanotimekitcompaniond", "com.apple.nanobackupd", "com.apple.sleepd",
        "com.apple.appprotectiond", "com.apple.ManagedSettingsAgent",
        "com.apple.managedconfiguration.profiled", "com.apple.mobiletimerd", "com.apple.routined",
        "com.apple.biomed", "com.apple.biomesyncd", "com.apple.dmd", "com.apple.donotdisturbd"
    };
    return catalog;
}

// The sentence in the user's language.
std::string localized(std::string key, std::vector<std::string> args = {}) {
    return Localization::lookup(LocalizedString(std::move(key), std::move(args)));
}

// The decimal integers among the "."-pieces of a version text, in order; an
// optional sign, then digits.
std::vector<long long> versionNumbers(std::string_view text) {
    std::vector<long long> numbers;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto dot = text.find('.', start);
        const auto end = dot == std::string_view::npos ? text.size() : dot;
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            bool negative = false;
            if (piece.front() == '+' || piece.front() == '-') {
                negative = piece.front() == '-';
                piece.remove_prefix(1);
            }
            long long value = 0;
            const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            if (!piece.empty() && ec == std::errc() && ptr == piece.data() + piece.size())
                numbers.push_back(negative ? -value : value);
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return numbers;
}

struct FirstSlimVersion {
    long long major;
    long long minor;
};

// Older simulators forget the slim settings at boot.
std::optional<FirstSlimVersion> firstSlimVersion(std::string_view platform) {
    if (platform == "iOS") return FirstSlimVersion{18, 5};
    if (platform == "watchOS") return FirstSlimVersion{11, 5};
    return std::nullopt;
}

std::string_view platformName(SimulatorPlatform platform) {
    switch (platform) {
        case SimulatorPlatform::iOS: return "iOS";
        case SimulatorPlatform::watchOS: return "watchOS";
        case SimulatorPlatform::tvOS: return "tvOS";
        case SimulatorPlatform::visionOS: return "visionOS";
    }
    return "iOS";
}

}  // namespace

std::size_t SimulatorSlimCatalog::Category::hashValue() const {
    return hashFields(id, name, downside, approxMemoryMB, labels, alwaysEnabled);
}

std::string SimulatorSlimCatalog::Category::localizedName() const {
    for (const auto& builtIn : simslim().categories)
        if (builtIn.id == id) return localized(builtIn.name);
    return name;
}

std::set<std::string> SimulatorSlimCatalog::managed() const {
    std::set<std::string> labelsOfAll;
    for (const auto& c : categories) {
        labelsOfAll.insert(c.labels.begin(), c.labels.end());
        labelsOfAll.insert(c.alwaysEnabled.begin(), c.alwaysEnabled.end());
    }
    return labelsOfAll;
}

const SimulatorSlimCatalog::Category* SimulatorSlimCatalog::category(std::string_view id) const {
    for (const auto& c : categories)
        if (c.id == id) return &c;
    return nullptr;
}

std::string SimulatorSlimCatalog::localizedName(std::string_view id) const {
    const auto* c = category(id);
    return c ? c->localizedName() : std::string(id);
}

const SimulatorSlimCatalog& SimulatorSlimCatalog::simslim() {
    static const SimulatorSlimCatalog catalog = makeSimslim();
    return catalog;
}

namespace SimulatorSlim {

const std::set<std::string>& keptCategories() {
    static const std::set<std::string> kept{"store", "web", "photos", "pim", "widgets"};
    return kept;
}

const std::set<std::string>& keptForWatchPairs() {
    static const std::set<std::string> kept{"connectivity", "messaging"};
    return kept;
}

const std::map<std::string, int>& newestVerified() {
    static const std::map<std::string, int> newest{{"iOS", 27}, {"watchOS", 27}};
    return newest;
}

std::optional<std::string> unsupportedReason(std::string_view platform, const std::optional<std::string>& osVersion) {
    const auto newest = newestVerified().find(std::string(platform));
    const auto first = firstSlimVersion(platform);
    if (newest == newestVerified().end() || !first) return localized("Slim simulators are iOS and watchOS only.");
    const std::string version = osVersion.value_or("");
    const auto numbers = versionNumbers(version);
    if (numbers.empty()) return localized("Its %@ version is unknown.", {std::string(platform)});
    const long long major = numbers[0];
    const long long minor = numbers.size() > 1 ? numbers[1] : 0;
    if (major > newest->second)
        return localized("%@ %@ isn't supported yet: it starts full until Tolvane is updated for it.",
                         {std::string(platform), std::to_string(major)});
    if (major > first->major || (major == first->major && minor >= first->minor)) return std::nullopt;
    return localized("%@ %@ forgets the slim settings at boot: %@ %@ or later starts slim.",
                     {std::string(platform), version, std::string(platform),
                      std::to_string(first->major) + "." + std::to_string(first->minor)});
}

bool canStartSlim(const SimulatorInfo& simulator) {
    const auto platform = simulator.platform().value_or(SimulatorPlatform::iOS);
    return !unsupportedReason(platformName(platform), simulator.osVersion);
}

std::set<std::string> servicesToTurnOff(const SimulatorInfo& simulator, bool pairedWithWatch,
                                        const SimulatorSlimCatalog& catalog) {
    const bool isWatch = simulator.platform() == SimulatorPlatform::watchOS;
    std::set<std::string> kept = keptCategories();
    if (pairedWithWatch || isWatch) kept.insert(keptForWatchPairs().begin(), keptForWatchPairs().end());
    std::set<std::string> off;
    for (const auto& c : catalog.categories)
        if (!kept.contains(c.id)) off.insert(c.labels.begin(), c.labels.end());
    for (const auto& c : catalog.categories)
        if (kept.contains(c.id))
            for (const auto& label : c.labels) off.erase(label);
    if (isWatch) off.erase("com.apple.homed");
    for (const auto& label : catalog.neverDisable) off.erase(label);
    return off;
}

std::vector<SimulatorSlimCatalog::Category> categoriesOff(const std::set<std::string>& labels,
                                                          const SimulatorSlimCatalog& catalog) {
    std::vector<SimulatorSlimCatalog::Category> result;
    for (const auto& c : catalog.categories)
        for (const auto& label : c.labels)
            if (labels.contains(label)) {
                result.push_back(c);
                break;
            }
    return result;
}

}  // namespace SimulatorSlim

SimulatorSlimState::SimulatorSlimState(const std::set<std::string>& disabled, const SimulatorSlimCatalog& catalog) {
    for (const auto& label : catalog.managed())
        if (disabled.contains(label)) servicesOff.insert(label);
    // A category is off when any job of its own is off, an always-enabled one
    // included: a full start has something of it to switch back on.
    for (const auto& c : catalog.categories) {
        const auto isOff = [&](const std::string& label) { return servicesOff.contains(label); };
        if (std::any_of(c.labels.begin(), c.labels.end(), isOff) ||
            std::any_of(c.alwaysEnabled.begin(), c.alwaysEnabled.end(), isOff))
            categoriesOff.push_back(c.id);
    }
}

const SimulatorSlimState& SimulatorSlimState::full() {
    static const SimulatorSlimState state({}, SimulatorSlimCatalog::simslim());
    return state;
}

std::set<std::string> SimulatorSlimState::parseDisabled(std::string_view text) {
    return Simctl::disabledServiceLabels(text);
}

std::size_t SimulatorSlimState::hashValue() const { return hashFields(servicesOff, categoriesOff); }

}  // namespace tolvane
