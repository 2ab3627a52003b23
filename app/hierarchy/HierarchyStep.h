#pragma once
// A step in the view tree, asked for by the scene's arrow keys and the
// Hierarchy menu's Select items, and carried out by the inspector model.

namespace tolvane {

enum class HierarchyStep { parent, firstChild, previousSibling, nextSibling };

}  // namespace tolvane
