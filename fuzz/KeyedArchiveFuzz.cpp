// Keyed archives from devices, read by the bridge's own reader: refused
// with an "archive: " text or read, and every lookup on every object of
// what was read stays in bounds and never fails.
#include <string>

#include "KeyedArchiveReader.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane::bridge::keyed;
    Archive archive;
    try {
        archive = Archive::parse(std::span<const std::uint8_t>(data, size));
    } catch (const ArchiveError& error) {
        tolvane::fuzz::check(std::string(error.what()).rfind("archive: ", 0) == 0, "refusals name the archive");
        return 0;
    }
    tolvane::fuzz::check(archive.root < archive.objects.size(), "the root is an object");
    for (const auto& object : archive.objects) {
        for (const char* key : {"NS.string", "NS.objects", "NS.keys", "objectID", "$class"}) {
            const auto* found = Obj::get(archive, &object, key);
            Obj::integer(found);
            Obj::boolean(found);
            Obj::string(archive, found);
        }
        Obj::string(archive, &object);
        Obj::nsValueNumbers(archive, &object);
    }
    return 0;
}
