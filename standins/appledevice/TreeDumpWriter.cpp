/*
 * Builds a keyed archive from the inside out: a nested object is written first, and its parent
 * then refers to it by the UID the archive writer returned. Attribute values are closures that run
 * when their record is written, so callers can make them without having a writer. Each record goes
 * into the archive at once and only its UID is remembered. finish() lists those UIDs in the order
 * of the calls and puts the root around them, so it comes last.
 */
#include "appledevice/TreeDumpWriter.h"

#include <cstdio>

#include "protocols/dtx/DtxMessage.h"

namespace tolvane::appledevice {

namespace {

namespace wire = quellink::dtx;

constexpr const char* responseClass = "AXPTranslatorResponse";
constexpr const char* translationClass = "AXPTranslationObject";

// "{x, y}" with as many digits as a double needs.
std::string pairText(double a, double b) {
    // A double printed with %.17g takes at most 24 characters (sign, 17 digits, point, e-308), so
    // two of them with braces and separator need 52 and a NUL, which fits.
    char text[80];
    std::snprintf(text, sizeof text, "{%.17g, %.17g}", a, b);
    return text;
}

}  // namespace

TreeDumpWriter::Value TreeDumpWriter::plain(PropertyList value) {
    return [value = std::move(value)](wire::ArchiveWriter& writer) { return writer.value(value); };
}

TreeDumpWriter::Value TreeDumpWriter::geometry(const std::string& key, const std::string& text) {
    return [key, text](wire::ArchiveWriter& writer) {
        // The text becomes an object of its own, and the NSValue holds only its UID under the
        // given key.
        auto inner = writer.value(PropertyList(text));
        return writer.object("NSValue", {{key, inner}});
    };
}

TreeDumpWriter::Value TreeDumpWriter::frame(double x, double y, double width, double height) {
    // For example, frame(1, 2, 30, 40) gives "{{1, 2}, {30, 40}}".
    return geometry("NS.rectval", "{" + pairText(x, y) + ", " + pairText(width, height) + "}");
}

TreeDumpWriter::Value TreeDumpWriter::point(double x, double y) { return geometry("NS.pointval", pairText(x, y)); }

TreeDumpWriter::Value TreeDumpWriter::children(std::vector<std::uint64_t> ids) {
    return [ids = std::move(ids)](wire::ArchiveWriter& writer) {
        PropertyList::Array members;
        // A child is written as a bare reference with nothing but its object ID; its attributes
        // come from a separate element() call with the same ID.
        for (auto id : ids) members.emplace_back(writer.object(translationClass, {{"objectID", PropertyList(id)}}));
        return writer.object("NSArray", {{"NS.objects", std::move(members)}});
    };
}

TreeDumpWriter::Value TreeDumpWriter::texts(std::vector<std::string> names) {
    PropertyList::Array list;
    for (auto& name : names) list.emplace_back(std::move(name));
    // A list of plain texts can go through the writer as one value, while children() has to build
    // its NSArray by hand because its members are UIDs of objects already written.
    return plain(PropertyList(std::move(list)));
}

TreeDumpWriter::Value TreeDumpWriter::url(const std::string& text) {
    return [text](wire::ArchiveWriter& writer) {
        auto relative = writer.value(PropertyList(text));
        // In a keyed archive UID 0 is the "$null" object, so this URL has no base and the whole
        // text stands in the relative part.
        return writer.object("NSURL", {{"NS.base", PlistUid{0}}, {"NS.relative", relative}});
    };
}

void TreeDumpWriter::element(std::uint64_t objectId, std::vector<Attribute> attributes) {
    PropertyList::Array keys;
    PropertyList::Array values;
    // Both arrays grow in step, since a key and its value are matched by index alone. Without
    // attributes the dictionary is simply empty.
    for (auto& [key, value] : attributes) {
        keys.emplace_back(writer_.value(key));
        values.emplace_back(value(writer_));
    }
    auto data = writer_.object("NSMutableDictionary", {{"NS.keys", std::move(keys)}, {"NS.objects", std::move(values)}});
    auto translation = writer_.object(translationClass, {{"objectID", PropertyList(objectId)}});
    records_.push_back(writer_.object(responseClass, {{"associatedRequestType", PropertyList(5)},
                                                      {"associatedTranslationObject", translation},
                                                      {"resultData", data}}));
}

void TreeDumpWriter::application(std::uint64_t objectId, std::optional<std::int64_t> pid) {
    PlistDictionary fields{{"objectID", PropertyList(objectId)}};
    // An unknown pid leaves the field out, which a reader can tell from a pid of 0.
    if (pid) fields.set("pid", PropertyList(*pid));
    auto data = writer_.object(translationClass, std::move(fields));
    records_.push_back(writer_.object(responseClass, {{"associatedRequestType", PropertyList(4)}, {"resultData", data}}));
}

void TreeDumpWriter::orientation(std::int64_t code) {
    records_.push_back(writer_.object(responseClass, {{"associatedRequestType", PropertyList(2)},
                                                      {"attribute", PropertyList(129)},
                                                      {"resultData", PropertyList(code)}}));
}

void TreeDumpWriter::markFull() {
    records_.push_back(writer_.object(responseClass, {{"associatedRequestType", PropertyList(9)}}));
}

void TreeDumpWriter::record(Value value) { records_.push_back(value(writer_)); }

std::vector<std::uint8_t> TreeDumpWriter::finish() {
    PropertyList::Array members;
    for (auto uid : records_) members.emplace_back(uid);
    auto list = writer_.object("NSArray", {{"NS.objects", std::move(members)}});
    auto key = writer_.value(PropertyList("treeDump"));
    // A dictionary with one entry, written as two parallel arrays of one member each.
    auto result = writer_.object("NSDictionary", {{"NS.keys", PropertyList::Array{PropertyList(key)}},
                                                  {"NS.objects", PropertyList::Array{PropertyList(list)}}});
    auto root = writer_.object(responseClass, {{"associatedRequestType", PropertyList(11)}, {"resultData", result}});
    return writer_.finish(root);
}

std::vector<std::uint8_t> remoteDeviceArguments(const std::vector<std::uint8_t>& bytes) {
    wire::Aux aux;
    // The bytes are archived once more as a data value, even when they are a keyed archive
    // themselves, and that archive becomes the one argument.
    aux.values.push_back(wire::AuxValue::array(wire::archive(PropertyList(bytes))));
    return aux.serialize();
}

}  // namespace tolvane::appledevice
