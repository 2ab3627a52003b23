#pragma once
// The product's addresses that texts for users name.
#include <string_view>

namespace tolvane::Branding {

// Where Tolvane is downloaded.
inline constexpr std::string_view website = "https://vantorel.com/tolvane";

}  // namespace tolvane::Branding
