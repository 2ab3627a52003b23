/*
 * Turns a property list into text by walking it recursively and appending to one string.
 * Dictionaries and arrays go one level deeper for each item; the other kinds are written in place.
 */
#include "OpenStepText.h"

#include <fmt/format.h>

#include "protocols/plist/PropertyList.h"

namespace tolvane::standin {

namespace {

// Only letters, digits and underscores stay bare, so a_1 is printed as it is and a-b gets quotes.
// Empty text is quoted too, or nothing would show where it stands.
std::string quoted(const std::string& text) {
    bool plain = !text.empty();
    for (unsigned char c : text) {
        if (!(std::isalnum(c) || c == '_')) plain = false;
    }
    if (plain) return text;
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// The opening bracket gets no indent because it follows "key = " or an indent already written. At
// depth 1 items are indented 8 spaces and the closing bracket 4.
void write(std::string& out, const PropertyList& value, int depth) {
    std::string indent(static_cast<std::size_t>(depth + 1) * 4, ' ');
    std::string closing(static_cast<std::size_t>(depth) * 4, ' ');
    if (const auto* dictionary = value.dictionary()) {
        out += "{\n";
        for (const auto& [key, item] : *dictionary) {
            out += indent + quoted(key) + " = ";
            write(out, item, depth + 1);
            out += ";\n";
        }
        out += closing + "}";
    } else if (const auto* array = value.array()) {
        out += "(\n";
        for (std::size_t i = 0; i < array->size(); ++i) {
            out += indent;
            write(out, (*array)[i], depth + 1);
            out += i + 1 < array->size() ? ",\n" : "\n";
        }
        out += closing + ")";
    } else if (const auto* text = value.string()) {
        out += quoted(*text);
    } else if (const auto* flag = value.boolean()) {
        out += *flag ? "1" : "0";
    } else if (const auto* integer = value.integer()) {
        out += integer->decimal();
    } else if (const auto* real = value.real()) {
        out += fmt::format("{}", *real);
    } else if (const auto* data = value.data()) {
        out += "<";
        // A space goes before each fifth byte: 01 02 03 04 05 becomes <01020304 05>.
        for (std::size_t i = 0; i < data->size(); ++i) out += fmt::format("{}{:02x}", i && i % 4 == 0 ? " " : "", (*data)[i]);
        out += ">";
    } else if (const auto* date = value.date()) {
        out += quoted(fmt::format("{}", date->seconds));
    } else {
        out += "\"\"";
    }
}

}  // namespace

std::string openStepText(const PropertyList& value) {
    std::string out;
    write(out, value, 0);
    return out + "\n";
}

}  // namespace tolvane::standin
