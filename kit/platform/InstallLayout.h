#pragma once
// Where our own files are: the running program's path, the framework
// library's, and the files installed with them. A build tree keeps them
// side by side (build/bin/Tolvane beside build/bin/tolvane-ocr); an install
// keeps programs in <prefix>/bin, the library in <prefix>/lib, helper
// programs and stand-ins in <prefix>/libexec/tolvane and resources in
// <prefix>/share/tolvane, the prefix being the folder above a binary's own.
//
//   InstallLayout::findProgram("tolvane-ocr", {{Binary::program, Folder::beside},
//                                              {Binary::program, Folder::libexec}});
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::InstallLayout {

// The running program's file, as the kernel named it in /proc/self/exe
// when first asked (the bytes as given, so that the program can be started
// again by them); nothing when it can't be read.
std::optional<std::filesystem::path> programPath();

// The file this framework's code was loaded from (libTolvaneKit.so, or the
// program it is linked into), made canonical; nothing when it is unknown.
std::optional<std::filesystem::path> libraryPath();

// The install prefix of a binary of ours: the folder above its own.
std::filesystem::path prefixOf(const std::filesystem::path& binary);

// Which binary of ours a place is taken from.
enum class Binary { program, library };
// Where, from that binary, a file of ours is looked for.
enum class Folder {
    beside,   // the binary's own folder: the build tree's layout
    libexec,  // <prefix>/libexec/tolvane: helper programs and stand-ins
    share,    // <prefix>/share/tolvane: resources
};
struct Place {
    Binary binary;
    Folder folder;
};

// The folder a place names; nothing when its binary is unknown.
std::optional<std::filesystem::path> folder(Place place);

// Where `name` would be at each of `places`, in their order, leaving out
// the places whose binary is unknown.
std::vector<std::filesystem::path> candidates(const std::string& name, std::initializer_list<Place> places);

// The first of the candidates that is a program we may run (not a folder).
std::optional<std::filesystem::path> findProgram(const std::string& name,
                                                 std::initializer_list<Place> places);

// The first of the candidates that is a regular file.
std::optional<std::filesystem::path> findFile(const std::string& name, std::initializer_list<Place> places);

}  // namespace tolvane::InstallLayout
