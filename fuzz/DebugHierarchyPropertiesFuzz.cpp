// Objects of the view debugger's answer with their property records: every
// record decodes to a value that can be shown, the typed readers keep their
// bounds, and a constraint object reads as a formula, whatever the JSON.
#include <cmath>
#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "fuzz/FuzzSupport.h"
#include "viewhierarchy/ViewHierarchyParser.h"

namespace {

void readObject(const nlohmann::json& object) {
    using namespace tolvane;
    namespace Parser = ViewHierarchyParser;
    const auto table = Parser::propertyTable(object);
    for (const auto& [name, record] : table) {
        const auto value = Parser::decodeValue(name, *record);
        fuzz::check(value == Parser::decodeValue(name, *record), "decoding is a function of the record");
        (void)value.display();
        if (!record->contains("propertyValue") || record->at("propertyValue").is_null())
            fuzz::check(value.isNone(), "a record without a value decodes to none");
        if (const auto* color = value.get<ColorValue>()) {
            auto hex = color->hex();
            fuzz::check(hex.size() == 7 || hex.size() == 9, "hex codes have three or four bytes");
        }
        if (auto rect = Parser::rectValue(record)) {
            for (double each : {rect->origin.x, rect->origin.y, rect->size.width, rect->size.height})
                fuzz::check(std::isfinite(each) && std::fabs(each) < 10'000'000, "rectangles are bounded");
        }
        (void)Parser::integerValue(record);
        (void)Parser::insetsValue(record);
        (void)Parser::boolValue(record);
        (void)Parser::constraintItem(name, table);
        (void)Parser::constraintAttribute(name, table);
        if (auto image = Parser::image(record)) fuzz::check(image->picture && image->picture->isValid(), "pictures are whole");
    }
    if (auto title = Parser::title(table))
        fuzz::check(!title->empty() && text::graphemeCount(*title) <= 81, "titles are short and not empty");
    (void)Parser::appearance(table, table);
    if (auto constraint = Parser::constraint(object)) {
        auto formula = constraint->formula([](const LayoutConstraint::Item& item) { return item.className; });
        fuzz::check(!formula.empty(), "constraints read as formulas");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto document = tolvane::readJson(tolvane::fuzz::text(data, size));
    if (document.is_object()) readObject(document);
    if (document.is_array()) {
        for (const auto& object : document) readObject(object);
    }
    return 0;
}
