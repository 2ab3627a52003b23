#pragma once
// Writes accessibility tree dumps as the device's remote accessibility
// service sends them: a keyed archive whose root is a translator response
// (request type 11) with a "treeDump" list of records: one per element
// (request type 5, its attributes by number), one per application on
// screen (type 4, object ID and pid), the display's orientation (type 2,
// attribute 129) and the marker of a full dump (type 9).
//
//   TreeDumpWriter dump;
//   dump.application(1, 812);
//   dump.element(1, {{PropertyList(9), TreeDumpWriter::children({2})}});
//   dump.element(2, {{PropertyList(33), TreeDumpWriter::plain("Continue")}});
//   auto bytes = dump.finish();
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocols/dtx/KeyedArchive.h"

namespace tolvane::appledevice {

class TreeDumpWriter {
  public:
    // An attribute's value, written into the archive when the dump is.
    using Value = std::function<PlistUid(quellink::dtx::ArchiveWriter&)>;
    // A key (normally the attribute's number) and its value.
    using Attribute = std::pair<PropertyList, Value>;

    static Value plain(PropertyList value);
    // An archived geometry value: "NS.rectval", "NS.pointval" or "NS.sizeval".
    static Value geometry(const std::string& key, const std::string& text);
    static Value frame(double x, double y, double width, double height);
    static Value point(double x, double y);
    // An archived array of translation objects with these object IDs.
    static Value children(std::vector<std::uint64_t> ids);
    // An archived array of texts.
    static Value texts(std::vector<std::string> names);
    // An archived URL, its text in "NS.relative".
    static Value url(const std::string& text);

    void element(std::uint64_t objectId, std::vector<Attribute> attributes);
    void application(std::uint64_t objectId, std::optional<std::int64_t> pid);
    void orientation(std::int64_t code);
    void markFull();
    // Any record, as it is given.
    void record(Value value);

    // The archive's bytes; the writer is used up.
    std::vector<std::uint8_t> finish();

  private:
    quellink::dtx::ArchiveWriter writer_;
    std::vector<PlistUid> records_;
};

// The first argument of "processDataFromRemoteDevice:" carrying these
// bytes (a dump or a press answer): archived data, as the auxiliary
// section's bytes.
std::vector<std::uint8_t> remoteDeviceArguments(const std::vector<std::uint8_t>& bytes);

}  // namespace tolvane::appledevice
