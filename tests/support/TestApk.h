#pragma once
// Android packages made by a test: a zip holding the binary XML manifest
// aapt writes (string pool, resource map, namespace and elements), naming
// the package, its version, its label and its launcher activity, as a real
// .apk names them, and the platform it needs and targets (by default one
// an Android 15 phone installs). The package manager and aapt2 read such a
// file as they read one a build made. builtApk makes one as a developer
// does, with Debian's aapt, signed with apksigner.
//
//   writeApk(dir / "notes.apk", {.package = "com.example.notes", .label = "Notes"});
//   const auto apk = builtApk(dir, "com.example.built");
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include "TestZip.h"
#include "platform/Shell.h"

namespace tolvane::testing {

struct ApkManifest {
    std::string package;
    std::string label{};  // empty: the application has none
    int versionCode = 1;
    std::string versionName = "1.0";
    std::string activity = ".MainActivity";  // empty: no launcher activity
    // The manifest's texts in a UTF-8 string pool, as aapt2 writes them,
    // rather than a UTF-16 one, as aapt does.
    bool utf8Pool = false;
    // uses-sdk's platforms; 0 leaves one out (and with both out, uses-sdk).
    int minSdk = 24;
    int targetSdk = 35;
    // Link schemes the launcher activity opens (an intent filter with the
    // VIEW action, the BROWSABLE category and a data scheme for each).
    std::vector<std::string> linkSchemes{};
};

namespace apkdetail {

struct Attribute {
    bool android = true;
    std::string name;
    std::string text{};   // a string value, unless `number`
    bool number = false;  // an integer value
    std::uint32_t value = 0;
};
struct Element {
    std::string name;
    std::vector<Attribute> attributes{};
    std::vector<Element> children{};
};

inline void u16(std::string& out, std::uint32_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8 & 0xFF);
}
inline void u32(std::string& out, std::uint32_t v) {
    u16(out, v & 0xFFFF);
    u16(out, v >> 16);
}
inline void chunk(std::string& out, std::uint16_t type, std::uint16_t headerSize, const std::string& body) {
    u16(out, type);
    u16(out, headerSize);
    u32(out, std::uint32_t(8 + body.size()));
    out += body;
}

class Pool {
public:
    std::uint32_t index(const std::string& text) {
        for (std::size_t i = 0; i < strings.size(); ++i)
            if (strings[i] == text) return std::uint32_t(i);
        strings.push_back(text);
        return std::uint32_t(strings.size() - 1);
    }
    // The pool, each text led by its length. In UTF-16 that is its units,
    // in one unit, or from 0x8000 on in two with the first's high bit set;
    // in UTF-8 its UTF-16 units and then its bytes, each in one byte, or
    // from 0x80 on in two with the first's high bit set.
    std::string bytes(bool utf8) const {
        std::string offsets, data;
        for (const auto& s : strings) {
            u32(offsets, std::uint32_t(data.size()));
            const auto units = icu::UnicodeString::fromUTF8(s);
            const auto count = std::uint32_t(units.length());
            if (utf8) {
                for (const auto length : {count, std::uint32_t(s.size())}) {
                    if (length >= 0x80) data += char(0x80 | length >> 8);
                    data += char(length & 0xFF);
                }
                data += s;
                data += '\0';
            } else {
                if (count >= 0x8000) u16(data, 0x8000 | count >> 16);
                u16(data, count & 0xFFFF);
                for (std::int32_t k = 0; k < units.length(); ++k) u16(data, units.charAt(k));
                u16(data, 0);
            }
        }
        while (data.size() % 4) data += '\0';
        std::string body;
        u32(body, std::uint32_t(strings.size()));
        u32(body, 0);  // styles
        u32(body, utf8 ? 0x100 : 0);  // flags
        u32(body, std::uint32_t(28 + offsets.size()));
        u32(body, 0);
        std::string out;
        chunk(out, 0x0001, 28, body + offsets + data);
        return out;
    }
    std::vector<std::string> strings;
};

inline void elements(std::string& out, const Element& e, Pool& pool, std::uint32_t ns) {
    std::string start;
    u32(start, 1);           // line
    u32(start, 0xFFFFFFFF);  // comment
    u32(start, 0xFFFFFFFF);  // namespace of the element
    u32(start, pool.index(e.name));
    u16(start, 20);
    u16(start, 20);
    u16(start, std::uint32_t(e.attributes.size()));
    u16(start, 0);
    u16(start, 0);
    u16(start, 0);
    for (const auto& a : e.attributes) {
        u32(start, a.android ? ns : 0xFFFFFFFF);
        u32(start, pool.index(a.name));
        const std::uint32_t text = a.number ? 0 : pool.index(a.text);
        u32(start, a.number ? 0xFFFFFFFF : text);
        u16(start, 8);
        start += '\0';
        start += char(a.number ? 0x10 : 0x03);
        u32(start, a.number ? a.value : text);
    }
    chunk(out, 0x0102, 16, start);
    for (const auto& child : e.children) elements(out, child, pool, ns);
    std::string end;
    u32(end, 1);
    u32(end, 0xFFFFFFFF);
    u32(end, 0xFFFFFFFF);
    u32(end, pool.index(e.name));
    chunk(out, 0x0103, 16, end);
}

}  // namespace apkdetail

// The manifest's binary XML.
inline std::string binaryManifest(const ApkManifest& m) {
    using namespace apkdetail;
    // The android attributes come first in the pool, where the resource map
    // gives each its framework id.
    const std::vector<std::pair<std::string, std::uint32_t>> ids{
        {"label", 0x01010001},        {"name", 0x01010003},          {"scheme", 0x01010027},
        {"versionCode", 0x0101021b},  {"versionName", 0x0101021c},   {"minSdkVersion", 0x0101020c},
        {"targetSdkVersion", 0x01010270}};
    Pool pool;
    std::string map;
    for (const auto& [name, id] : ids) {
        pool.index(name);
        u32(map, id);
    }
    const std::uint32_t prefix = pool.index("android");
    const std::uint32_t ns = pool.index("http://schemas.android.com/apk/res/android");
    Element application{"application"};
    if (!m.label.empty()) application.attributes.push_back({true, "label", m.label});
    if (!m.activity.empty()) {
        Element activity{"activity",
                         {{true, "name", m.activity}},
                         {{"intent-filter",
                           {},
                           {{"action", {{true, "name", "android.intent.action.MAIN"}}},
                            {"category", {{true, "name", "android.intent.category.LAUNCHER"}}}}}}};
        if (!m.linkSchemes.empty()) {
            Element links{"intent-filter",
                          {},
                          {{"action", {{true, "name", "android.intent.action.VIEW"}}},
                           {"category", {{true, "name", "android.intent.category.DEFAULT"}}},
                           {"category", {{true, "name", "android.intent.category.BROWSABLE"}}}}};
            for (const auto& scheme : m.linkSchemes) links.children.push_back({"data", {{true, "scheme", scheme}}});
            activity.children.push_back(std::move(links));
        }
        application.children.push_back(std::move(activity));
    }
    Element usesSdk{"uses-sdk"};
    if (m.minSdk) usesSdk.attributes.push_back({true, "minSdkVersion", "", true, std::uint32_t(m.minSdk)});
    if (m.targetSdk) usesSdk.attributes.push_back({true, "targetSdkVersion", "", true, std::uint32_t(m.targetSdk)});
    Element manifest{"manifest",
                     {{true, "versionCode", "", true, std::uint32_t(m.versionCode)},
                      {true, "versionName", m.versionName},
                      {false, "package", m.package}},
                     {}};
    if (!usesSdk.attributes.empty()) manifest.children.push_back(std::move(usesSdk));
    manifest.children.push_back(std::move(application));
    std::string body;
    std::string nsBody;
    u32(nsBody, 1);
    u32(nsBody, 0xFFFFFFFF);
    u32(nsBody, prefix);
    u32(nsBody, ns);
    chunk(body, 0x0100, 16, nsBody);
    elements(body, manifest, pool, ns);
    chunk(body, 0x0101, 16, nsBody);
    std::string resourceMap;
    chunk(resourceMap, 0x0180, 8, map);
    std::string out;
    chunk(out, 0x0003, 8, pool.bytes(m.utf8Pool) + resourceMap + body);
    return out;
}

inline void writeApk(const std::filesystem::path& path, const ApkManifest& manifest) {
    writeZip(path, {zipFile("AndroidManifest.xml", binaryManifest(manifest)), zipFile("classes.dex", "dex\n035\0")});
}

// A package aapt builds from a manifest naming only the package, with
// uses-sdk's minimum 24 and the target given, signed with a new key by
// apksigner: its path in `folder`. Debian has no Android platform for the
// android attributes to resolve against, so aapt first builds one that
// declares just the two uses-sdk attributes, with the platform's ids. With
// no target, the package is built as aapt builds it with no platform at
// all: naming no platform, which phones from Android 14 on refuse. Fails
// the test when a tool does.
inline std::filesystem::path builtApk(const std::filesystem::path& folder, const std::string& package,
                                      std::optional<int> targetSdk = 35) {
    const auto manifest = folder / "AndroidManifest.xml", unsigned_ = folder / (package + ".unsigned.apk"),
               keys = folder / "keys.jks", apk = folder / (package + ".apk"), platform = folder / "platform",
               platformApk = folder / "platform.apk";
    {
        std::ofstream out(manifest);
        out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\""
            << package << "\">\n  <application/>\n</manifest>\n";
        std::filesystem::create_directories(platform / "res/values");
        std::ofstream(platform / "AndroidManifest.xml")
            << "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\"android\"/>\n";
        std::ofstream(platform / "res/values/attrs.xml")
            << "<resources>\n"
               "  <attr name=\"minSdkVersion\" format=\"integer|string\"/>\n"
               "  <attr name=\"targetSdkVersion\" format=\"integer|string\"/>\n"
               "  <public type=\"attr\" name=\"minSdkVersion\" id=\"0x0101020c\"/>\n"
               "  <public type=\"attr\" name=\"targetSdkVersion\" id=\"0x01010270\"/>\n"
               "</resources>\n";
    }
    std::vector<std::string> build = {"/usr/bin/aapt", "package", "-f", "-M", manifest.string(), "-F", unsigned_.string()};
    std::vector<std::vector<std::string>> steps;
    if (targetSdk) {
        steps.push_back({"/usr/bin/aapt", "package", "-f", "-x", "-M", (platform / "AndroidManifest.xml").string(), "-S",
                         (platform / "res").string(), "-F", platformApk.string()});
        build.insert(build.end(), {"-I", platformApk.string(), "--min-sdk-version", "24", "--target-sdk-version",
                                   std::to_string(*targetSdk)});
    }
    steps.push_back(build);
    steps.insert(steps.end(), {
        {"/usr/bin/keytool", "-genkeypair", "-keystore", keys.string(), "-storepass", "android", "-keypass", "android",
         "-alias", "test", "-keyalg", "RSA", "-keysize", "2048", "-validity", "1000", "-dname", "CN=Test"},
        {"/usr/bin/apksigner", "sign", "--ks", keys.string(), "--ks-pass", "pass:android", "--out", apk.string(),
         unsigned_.string()},
    });
    for (const auto& step : steps) {
        const auto run = Shell::run(step[0], {step.begin() + 1, step.end()}, folder, 120, std::vector<std::uint8_t>{}, false,
                                    std::nullopt, nullptr);
        EXPECT_EQ(run.status, 0) << step[0] << ": " << run.stdoutText() << run.stderrText();
    }
    return apk;
}

}  // namespace tolvane::testing
