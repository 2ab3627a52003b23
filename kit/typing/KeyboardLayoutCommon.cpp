// The layouts typing learns among, in their order: US first.
#include "typing/KeyboardLayout.h"

namespace tolvane::KeyboardLayoutCatalog {

// Supplies the common rows as literals whose views stay valid for the whole run. In a dead key
// row, {8, 2, U"aá…"} makes Option with usage 8 turn a into á. KeyboardLayout::us() takes the
// first row, whatever its id.
const std::vector<KeyboardLayoutRow>& commonRows() {
    static const std::vector<KeyboardLayoutRow> rows = {
        {"US", "U.S.",
         {U"abcdefghijklmnopqrstuvwxyz1234567890-=[]\\;'`,./§",
          U"ABCDEFGHIJKLMNOPQRSTUVWXYZ!@#$%^&*()_+{}|:\"~<>?±",
          U"å∫ç∂´ƒ©˙ˆ∆˚¬µ˜øπœ®ß†¨√∑≈¥Ω¡™£¢∞§¶•ªº–≠“‘«…æ`≤≥÷§",
          U"ÅıÇÎ´Ï˝ÓˆÔ\uF8FFÒÂ˜Ø∏Œ‰Íˇ¨◊„˛Á¸⁄€‹›ﬁﬂ‡°·‚—±”’»ÚÆ`¯˘¿±"},
         {{8, 2, U"aáeéiíoóuúAÁEÉIÍOÓUÚ"},
          {12, 2, U"aâeêiîoôuûAÂEÊIÎOÔUÛ"},
          {17, 2, U"aãnñoõAÃNÑOÕ"},
          {24, 2, U"aäeëiïoöuüyÿAÄEËIÏOÖUÜYŸ"},
          {53, 2, U"aàeèiìoòuùAÀEÈIÌOÒUÙ"}}},
    };
    return rows;
}

}  // namespace tolvane::KeyboardLayoutCatalog
