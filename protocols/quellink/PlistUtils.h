#pragma once
// Small operations on property-list values that the services share.
namespace tolvane {
class PropertyList;
}

namespace tolvane::quellink::utils {

// Drops the fractions of seconds from every date inside `value`, however
// deep in arrays and dictionaries; everything else stays as it is.
void truncateDatesToSeconds(PropertyList& value);

}  // namespace tolvane::quellink::utils
