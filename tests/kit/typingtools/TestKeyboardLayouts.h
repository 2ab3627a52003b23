#pragma once
// Keyboard layouts the catalogue doesn't have, for tests of typing that
// judges what keys typed.
#include <string>
#include <string_view>

#include "typing/KeyboardLayout.h"

namespace tolvane::testing {

// A layout with only the plain and Shift layers.
inline KeyboardLayout twoLayerLayout(const std::string& id, std::u32string_view plain, std::u32string_view shifted) {
    const std::u32string none(48, U'\0');
    return KeyboardLayout(id, id, {plain, shifted, none, none}, {});
}

// A Cyrillic keyboard (its letters where the U.S. letters are) that no
// candidate layout explains.
inline const KeyboardLayout& cyrillicKeys() {
    static const auto layout = twoLayerLayout("CyrillicTest", U"фисвуапршолдьтщзйкыегмцчня1234567890-=[]\\;'`,./§",
                                              U"ФИСВУАПРШОЛДЬТЩЗЙКЫЕГМЦЧНЯ!@#$%^&*()_+{}|:\"~<>?±");
    return layout;
}

// The U.S. keys without their Option layers: no key types é.
inline const KeyboardLayout& withoutAccents() {
    static const auto layout = twoLayerLayout("PlainTest", U"abcdefghijklmnopqrstuvwxyz1234567890-=[]\\;'`,./§",
                                              U"ABCDEFGHIJKLMNOPQRSTUVWXYZ!@#$%^&*()_+{}|:\"~<>?±");
    return layout;
}

}  // namespace tolvane::testing
