#pragma once
// The service that receives crash reports when the user lets them be sent:
// its name, as the Privacy pane credits it and its search finds it, and its
// website.
#include <string_view>

namespace tolvane::CrashReportService {

inline constexpr std::string_view name = "Sentry";
inline constexpr std::string_view website = "https://sentry.io";

}  // namespace tolvane::CrashReportService
