#include "PlistUtils.h"

#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink::utils {

// A date's XML form has whole seconds, so a date that the form can carry
// loses its fraction; one beyond the form's range is kept as it is.
void truncateDatesToSeconds(PropertyList& value) {
    if (auto* array = value.array()) {
        for (auto& element : *array) truncateDatesToSeconds(element);
        return;
    }
    if (auto* dictionary = value.dictionary()) {
        // Values change in place; the entries themselves stay where they are.
        for (const auto& entry : *dictionary) truncateDatesToSeconds(*dictionary->find(entry.first));
        return;
    }
    if (const auto* date = value.date(); date && date->nanoseconds != 0 && date->representable()) {
        value = PropertyList(PlistDate{date->seconds, 0});
    }
}

}  // namespace tolvane::quellink::utils
