#pragma once
// Google's Android SDK repository as three XML lists merged into one value:
// the packages that can be downloaded (platform tools, the emulator,
// platforms, system images), their revisions, archives, dependencies and
// licences, and the questions the emulator code asks of them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Hashing.h"

namespace tolvane {

struct AndroidSystemImage;

// A revision: major, minor, micro as present.
using AndroidRevision = std::vector<std::int64_t>;

struct AndroidRepository {
    struct Archive {
        std::string url;  // absolute
        std::int64_t size = 0;
        std::string sha1;  // trimmed, lower case
        std::optional<std::string> hostOS;    // exactly as the list gives it ("linux")
        std::optional<std::string> hostArch;  // exactly as the list gives it ("x64")

        bool operator==(const Archive&) const = default;
        std::size_t hashValue() const;
    };

    struct Package {
        std::string path;         // "platform-tools", "system-images;android-36;google_apis;x86_64"
        std::string displayName;  // the path when the list gives none
        AndroidRevision revision;
        std::int64_t channel = 0;
        std::optional<std::string> licenseID;
        bool obsolete = false;
        std::map<std::string, AndroidRevision> dependencies;  // path to minimum revision
        std::vector<Archive> archives;
        std::optional<std::string> localXML;  // the element as a "localPackage", for package.xml
        std::map<std::string, std::string> namespaces;  // prefixes of the list's root element

        const std::string& id() const { return path; }
        // The path with every ";" turned into "/": its folder under the SDK root.
        std::string folder() const;
        // "35.0.2"; empty for an empty revision.
        std::string revisionString() const;

        // The archive for this computer: for this system and the processor
        // word, else for this system and any processor, else one that names
        // no system; none otherwise.
        std::optional<Archive> archive(std::string_view hostArch) const;

        // The package.xml document an installed package carries; none
        // without localXML. With a licence id and a text, the licence goes in
        // front of the package.
        std::optional<std::string> packageXML(const std::optional<std::string>& licenseText) const;

        bool operator==(const Package&) const = default;
        std::size_t hashValue() const;
    };

    std::vector<Package> packages;  // the lists' packages in list order
    std::map<std::string, std::string> licenses;  // id to normalised text

    bool operator==(const AndroidRepository&) const = default;

    // The repository folder: $TOLVANE_ANDROID_REPOSITORY when set and not
    // empty (a test's own server), else Google's download host, path
    // "/android/repository/". Always ends in "/".
    static std::string base();
    // "repository2-3.xml", "sys-img/google_apis_playstore/sys-img2-3.xml" and
    // "sys-img/google_apis/sys-img2-3.xml" under base().
    static std::vector<std::string> lists();

    // The repository's words for this computer: its system, its processor
    // ("x64" on x86_64, "aarch64" on 64-bit ARM) and the system-image ABI
    // ("x86_64", "arm64-v8a").
    static constexpr std::string_view hostOS = "linux";
    static const std::string_view hostArch;
    static const std::string_view hostABI;

    // All three lists, fetched at once and merged in list order; the first
    // list that names a licence gives its text. Blocks; any failure of one
    // list (its status, the network, cancellation) fails the whole.
    static AndroidRepository fetch();
    // One list's bytes, read from `baseURL` (relative archive addresses are
    // resolved against it). Throws TolvaneError when the XML can't be read.
    static AndroidRepository parse(std::span<const std::uint8_t> bytes, const std::string& baseURL);
    static AndroidRepository parse(std::string_view bytes, const std::string& baseURL);

    // The package to install at a path: on channel 0, not obsolete, with an
    // archive for this computer, the newest (of equal ones the first).
    std::optional<Package> newest(std::string_view path, std::string_view hostArch) const;
    // The system images on offer for an ABI, newest first, each with its
    // package.
    std::vector<AndroidSystemImage> systemImages(std::string_view abi) const;

    // Component by component, a missing one counting as 0.
    static bool isOlder(const AndroidRevision& revision, const AndroidRevision& than);
    // Indentation and lone line breaks become single spaces, paragraph
    // breaks stay, the ends are trimmed.
    static std::string normalizedLicense(std::string_view text);
    // SHA-1 of the text's UTF-8 bytes, 40 lower-case hexadecimal digits.
    static std::string licenseHash(std::string_view text);
};

}  // namespace tolvane
