// `xcrun xcodebuild`: the three uses the build runner makes of it (listing
// a container's schemes as JSON, printing build settings as JSON, and a
// build into a derived-data folder), in the real tool's output shapes. No
// compiler for Apple's platforms runs here, so it builds only projects that
// carry a build recipe of the stand-in's own ("standin-build.json" inside
// the .xcodeproj or .xcworkspace: each scheme's product name and bundle
// identifier); any other project fails the way an unbuildable one does.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "Commands.h"
#include "SimulatorHome.h"
#include "ToolExit.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::standin {

namespace fs = std::filesystem;

namespace {

struct XcodebuildCall {
    bool list = false, json = false, settings = false, build = false;
    std::string flag, container, scheme, configuration = "Debug", destination, derivedData;
};

XcodebuildCall readCall(const Words& words) {
    XcodebuildCall call;
    auto value = [&](std::size_t& i) {
        if (i + 1 >= words.size()) throw usageError(fmt::format("xcodebuild: error: option '{}' needs a value", words[i]));
        return words[++i];
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "-list") call.list = true;
        else if (word == "-json") call.json = true;
        else if (word == "-showBuildSettings") call.settings = true;
        else if (word == "build") call.build = true;
        else if (word == "-allowProvisioningUpdates") continue;
        else if (word == "-project" || word == "-workspace") call.flag = word, call.container = value(i);
        else if (word == "-scheme") call.scheme = value(i);
        else if (word == "-configuration") call.configuration = value(i);
        else if (word == "-destination") call.destination = value(i);
        else if (word == "-derivedDataPath") call.derivedData = value(i);
        else throw ToolExit{64, "", fmt::format("xcodebuild: error: invalid option '{}'\n", word)};
    }
    return call;
}

// The container's recipe: {"schemes": {"<name>": {"productName": …, "bundleIdentifier": …}}}.
json recipeOf(const XcodebuildCall& call) {
    const fs::path container(call.container);
    if (call.container.empty() || !fs::is_directory(container))
        throw ToolExit{66, "", fmt::format("xcodebuild: error: '{}' does not exist.\n", call.container)};
    auto recipe = readJson(container / "standin-build.json", json());
    if (!recipe.is_object() || !recipe.contains("schemes") || !recipe["schemes"].is_object())
        throw ToolExit{70, "",
                       fmt::format("xcodebuild: error: Unable to build {}: no compiler for Apple's platforms runs "
                                   "on this system.\n",
                                   container.filename().string())};
    return recipe;
}

const json& schemeOf(const json& recipe, const XcodebuildCall& call) {
    const auto& schemes = recipe["schemes"];
    const auto found = schemes.find(call.scheme);
    if (found == schemes.end() || !found->is_object())
        throw ToolExit{65, "",
                       fmt::format("xcodebuild: error: The {} named \"{}\" does not contain a scheme named \"{}\".\n",
                                   call.flag == "-workspace" ? "workspace" : "project",
                                   fs::path(call.container).stem().string(), call.scheme)};
    return *found;
}

std::string sdkOf(const XcodebuildCall& call) {
    return call.destination.find("Simulator") != std::string::npos ? "iphonesimulator" : "iphoneos";
}

fs::path productsFolder(const XcodebuildCall& call) {
    return fs::path(call.derivedData) / "Build/Products" / (call.configuration + "-" + sdkOf(call));
}

void list(const XcodebuildCall& call) {
    const auto recipe = recipeOf(call);
    json schemes = json::array();
    for (const auto& [name, _] : recipe["schemes"].items()) schemes.push_back(name);
    const auto kind = call.flag == "-workspace" ? "workspace" : "project";
    json answer = {{kind, {{"name", fs::path(call.container).stem().string()}, {"schemes", schemes}}}};
    if (call.flag != "-workspace") answer[kind]["configurations"] = json::array({"Debug", "Release"});
    std::cout << answer.dump(2) << "\n";
}

void buildSettings(const XcodebuildCall& call) {
    const auto recipe = recipeOf(call);
    const auto& scheme = schemeOf(recipe, call);
    const auto product = scheme.value("productName", call.scheme);
    json settings = {{"PRODUCT_TYPE", "com.apple.product-type.application"},
                     {"WRAPPER_EXTENSION", "app"},
                     {"TARGET_BUILD_DIR", productsFolder(call).string()},
                     {"WRAPPER_NAME", product + ".app"},
                     {"FULL_PRODUCT_NAME", product + ".app"},
                     {"PRODUCT_NAME", product},
                     {"PRODUCT_BUNDLE_IDENTIFIER", scheme.value("bundleIdentifier", std::string())},
                     {"SDKROOT", sdkOf(call)},
                     {"CONFIGURATION", call.configuration}};
    std::cout << json::array({{{"action", "build"}, {"target", product}, {"buildSettings", settings}}}).dump(2) << "\n";
}

void build(const XcodebuildCall& call) {
    const auto recipe = recipeOf(call);
    const auto& scheme = schemeOf(recipe, call);
    if (call.derivedData.empty()) throw ToolExit{64, "", "xcodebuild: error: no -derivedDataPath given\n"};
    const auto product = scheme.value("productName", call.scheme);
    const auto app = productsFolder(call) / (product + ".app");
    std::cout << "note: Using new build system\n";
    std::cout << "CompileSwift normal arm64 " << (fs::path(call.container).parent_path() / product / "App.swift").string()
              << "\n";
    std::cout << "Ld " << (app / product).string() << " normal\n";
    PlistDictionary info;
    info.set("CFBundleIdentifier", scheme.value("bundleIdentifier", std::string()));
    info.set("CFBundleName", product);
    info.set("CFBundleDisplayName", product);
    info.set("CFBundleShortVersionString", "1.0");
    info.set("CFBundleVersion", "1");
    writeNamedText(app / "Info.plist", PropertyList(info).xml());
    std::cout << "ProcessInfoPlistFile " << (app / "Info.plist").string() << "\n";
    std::cout << "CodeSign " << app.string() << "\n";
    // The derived-data folder names its container, as Xcode's do.
    PlistDictionary derived;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    derived.set("LastAccessedDate",
                PlistDate{std::chrono::duration_cast<std::chrono::seconds>(now).count(), 0});
    derived.set("WorkspacePath", call.container);
    writeNamedText(fs::path(call.derivedData) / "info.plist", PropertyList(derived).xml());
    std::cout << "** BUILD SUCCEEDED **\n";
}

}  // namespace

void runXcodebuild(SimulatorHome& home, const Words& words) {
    home.unlock();  // a build touches no simulator
    const auto call = readCall(words);
    if (call.list) return list(call);
    if (call.settings) return buildSettings(call);
    if (call.build) return build(call);
    throw ToolExit{64, "", "xcodebuild: error: no action given (build, -list or -showBuildSettings)\n"};
}

}  // namespace tolvane::standin
