#pragma once
// The old text form of property lists, as simctl's listapps and defaults'
// read print them: { key = value; }, ( item, item ), strings quoted unless
// they are plain words.
#include <string>

namespace tolvane {
class PropertyList;
}

namespace tolvane::standin {

std::string openStepText(const PropertyList& value);

}  // namespace tolvane::standin
