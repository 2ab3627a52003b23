#pragma once
// tolvane-cli location (set, clear; no default: alone it shows its help),
// appearance and language: the device's simulated position, light or dark
// mode, and its language and region format.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/ToolCallCommand.h"
#include "foundation/EnumTable.h"

namespace tolvane {

struct Location {
    static constexpr const char* abstract = "Simulate the device's GPS location, or go back to the real one.";

    struct Set : ToolCallCommand {
        // Every word the parser doesn't recognise, dashes and all, so that
        // "-122.009" needs no "--".
        std::vector<std::string> coordinates;

        static constexpr const char* abstract =
            "Simulate a location: set <latitude> <longitude>, e.g. set 37.3349 -122.009 (negative numbers are fine).";
        static constexpr const char* coordinatesMessage =
            "Give a latitude (-90…90) and a longitude (-180…180), e.g. location set 37.3349 -122.009.";
        void declareOptions(CommandArguments& arguments) override;
        void validate() override;
        ToolCall toolCall() override;

        // Two words, each wholly one number in the C locale, the latitude
        // within ±90 and the longitude within ±180 (bounds included); else
        // nothing.
        std::optional<std::pair<double, double>> parsedCoordinates() const;
    };

    struct Clear : ToolCallCommand {
        static constexpr const char* abstract = "Stop simulating: back to the device's real location.";
        ToolCall toolCall() override;
    };
};

struct Appearance : ToolCallCommand {
    enum class Style { light, dark };
    Style style = Style::light;

    static constexpr const char* abstract = "Switch the device to light or dark mode.";
    void declareOptions(CommandArguments& arguments) override;
    void validate() override;
    ToolCall toolCall() override;

  private:
    std::string styleWord_;
};

template <>
struct EnumTraits<Appearance::Style> {
    static constexpr EnumTable<Appearance::Style, std::string_view, 2> table{{{
        {Appearance::Style::light, "light"},
        {Appearance::Style::dark, "dark"},
    }}};
};

struct Language : ToolCallCommand {
    std::string language;
    std::optional<std::string> locale;

    static constexpr const char* abstract = "Change the device's language (and region format).";
    static const char* const discussion;
    void declareOptions(CommandArguments& arguments) override;
    ToolCall toolCall() override;
};

}  // namespace tolvane
