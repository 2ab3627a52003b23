#pragma once
// What kind of machine this is, for drawing "This Mac" in the connection
// guide.
#include <optional>
#include <string>
#include <string_view>

#include "foundation/EnumTable.h"

namespace tolvane {

class HostSystem;

enum class MacKind { laptop, iMac, mini, studio, pro };

template <>
struct EnumTraits<MacKind> {
    static constexpr EnumTable<MacKind, std::string_view, 5> table{{{
        {MacKind::laptop, "laptop"},
        {MacKind::iMac, "iMac"},
        {MacKind::mini, "mini"},
        {MacKind::studio, "studio"},
        {MacKind::pro, "pro"},
    }}};
};

// Classifies a machine by its marketing product name and its model
// identifier; absent texts count as empty, and anything unrecognised is a
// laptop.
MacKind macKind(const std::optional<std::string>& productName, const std::optional<std::string>& model);
// Classifies the machine the host describes.
MacKind macKind(const HostSystem& host);
// This machine's kind, worked out once per process.
MacKind currentMacKind();

}  // namespace tolvane
