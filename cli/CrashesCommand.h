#pragma once
// tolvane-cli crashes: a device's crash reports. list (the default) and
// show; the app finds, filters, symbolicates and words them.
#include <optional>
#include <string>
#include <string_view>

#include "cli/ToolCallCommand.h"
#include "foundation/EnumTable.h"

namespace tolvane {

// The kind of report `crashes list --kind` asks for; all: every kind.
enum class ReportKind { crash, spin, log, diagnostic, all };

template <>
struct EnumTraits<ReportKind> {
    static constexpr EnumTable<ReportKind, std::string_view, 5> table{{{
        {ReportKind::crash, "crash"},
        {ReportKind::spin, "spin"},
        {ReportKind::log, "log"},
        {ReportKind::diagnostic, "diagnostic"},
        {ReportKind::all, "all"},
    }}};
};

struct Crashes {
    static constexpr const char* abstract =
        "Crash reports on a device (Android: its crash log). A simulator's are on this computer.";

    struct List : ToolCallCommand {
        std::optional<std::string> app;
        std::optional<ReportKind> kind;
        std::optional<long long> limit;

        static constexpr const char* abstract = "The reports, newest first: date, app, kind, size, path.";
        void declareOptions(CommandArguments& arguments) override;
        // The kind from its text, which the parser has checked.
        void validate() override;
        ToolCall toolCall() override;

      private:
        std::optional<std::string> kindWord_;
    };

    struct Show : ToolCallCommand {
        std::optional<std::string> path;
        std::optional<std::string> app;
        bool full = false;

        static constexpr const char* abstract =
            "A report: what crashed, why, and the crashed thread (symbolicated for build-and-run builds).";
        static constexpr const char* discussion =
            "Give a report's path from `crashes list`, or --app for that app's newest crash.";
        void declareOptions(CommandArguments& arguments) override;
        // Exactly one of <path> and --app. Throws ValidationError.
        void validate() override;
        ToolCall toolCall() override;
    };
};

}  // namespace tolvane
