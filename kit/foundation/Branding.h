#pragma once
// The product's name and the addresses that the app's windows, texts for
// users and the command-line tool link to, so that no other code spells
// them out. The issue tracker's address belongs to the bug report.
#include <string_view>

namespace tolvane::Branding {

inline constexpr std::string_view productName = "Tolvane";
// The product's website, where Tolvane is downloaded.
inline constexpr std::string_view website = "https://vantorel.com/tolvane";
inline constexpr std::string_view docs = "https://vantorel.com/tolvane/docs";
// Setting up agents.
inline constexpr std::string_view mcpDocs = "https://vantorel.com/tolvane/docs/ai-agents/mcp";
// The release notes.
inline constexpr std::string_view changelog = "https://vantorel.com/tolvane/changelog";
inline constexpr std::string_view privacy = "https://vantorel.com/tolvane/privacy";
// The maker's name, website and support address.
inline constexpr std::string_view companyName = "Vantorel";
inline constexpr std::string_view company = "https://vantorel.com";
inline constexpr std::string_view supportEmail = "support@vantorel.com";

}  // namespace tolvane::Branding
