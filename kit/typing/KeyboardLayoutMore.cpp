// The further layouts, reached by id or by an iOS layout name only.
//
// Most are close to a common layout: each starts from the keys of one of the
// bases below and changes a few cells and dead keys. The Option layers of
// the bases other than U.S. hold only what is known of them for sure (their
// ASCII characters and their dead keys); an empty cell (U+0000) is a key
// whose character in that layer is not known well enough to type with.
#include <deque>
#include <string>
#include <string_view>

#include "typing/KeyboardLayout.h"

namespace tolvane::KeyboardLayoutCatalog {

namespace {

using namespace std::string_view_literals;

// The five composition sets of the U.S. dead keys, base then composed.
constexpr std::u32string_view kAcute = U"aáeéiíoóuúAÁEÉIÍOÓUÚ"sv;
constexpr std::u32string_view kCircumflex = U"aâeêiîoôuûAÂEÊIÎOÔUÛ"sv;
constexpr std::u32string_view kTilde = U"aãnñoõAÃNÑOÕ"sv;
constexpr std::u32string_view kDiaeresis = U"aäeëiïoöuüyÿAÄEËIÏOÖUÜYŸ"sv;
constexpr std::u32string_view kGrave = U"aàeèiìoòuùAÀEÈIÌOÒUÙ"sv;

struct FurtherBase {
    std::array<std::u32string_view, 4> layers;
    std::vector<KeyboardLayoutDeadKeyRow> deadKeys;
};

struct FurtherCell {
    std::uint16_t usage = 0;
    int layer = 0;
    char32_t character = 0;  // 0: none
};

struct FurtherLayout {
    std::string_view id;
    const FurtherBase* base = nullptr;
    std::vector<FurtherCell> cells{};  // what differs from the base
    bool keepsDeadKeys = true;         // the base's dead keys come first
    std::vector<KeyboardLayoutDeadKeyRow> deadKeys{};
};

std::vector<FurtherCell> withCells(std::vector<FurtherCell> cells, const std::vector<FurtherCell>& more) {
    cells.insert(cells.end(), more.begin(), more.end());
    return cells;
}

std::vector<KeyboardLayoutRow> rowsOf(const std::vector<FurtherLayout>& layouts) {
    // Changed layer strings live as long as the rows that view them.
    static std::deque<std::u32string> storage;
    std::vector<KeyboardLayoutRow> rows;
    rows.reserve(layouts.size());
    for (const FurtherLayout& layout : layouts) {
        KeyboardLayoutRow row{layout.id, layout.id, layout.base->layers, {}};
        if (!layout.cells.empty()) {
            std::array<std::u32string, 4> layers;
            for (int layer = 0; layer < 4; ++layer)
                layers[layer] = std::u32string(layout.base->layers[layer]);
            for (const FurtherCell& cell : layout.cells)
                layers.at(cell.layer).at(*KeyboardLayout::keyIndex(cell.usage)) = cell.character;
            for (int layer = 0; layer < 4; ++layer)
                row.layers[layer] = storage.emplace_back(std::move(layers[layer]));
        }
        if (layout.keepsDeadKeys) row.deadKeys = layout.base->deadKeys;
        row.deadKeys.insert(row.deadKeys.end(), layout.deadKeys.begin(), layout.deadKeys.end());
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

const std::vector<KeyboardLayoutRow>& moreRows() {
    static const std::vector<KeyboardLayoutRow> rows = [] {
        const KeyboardLayoutRow& usRow = commonRows().front();
        const FurtherBase us{usRow.layers, usRow.deadKeys};
        // The British keys: the U.S. Option layers with # on Option+3.
        const FurtherBase british{
            {U"abcdefghijklmnopqrstuvwxyz1234567890-=[]\\;'`,./§"sv,
             U"ABCDEFGHIJKLMNOPQRSTUVWXYZ!@£$%^&*()_+{}|:\"~<>?±"sv,
             U"å∫ç∂´ƒ©˙^∆˚¬µ~øπœ®ß†¨√∑≈¥Ω¡™#¢∞§¶•ªº–≠“‘«…æ`≤≥÷§"sv,
             U"ÅıÇÎ´Ï˝ÓˆÔ\uF8FFÒÂ˜Ø∏Œ‰Íˇ¨◊„˛Á¸⁄€‹›ﬁﬂ‡°·‚—±”’»ÚÆ`¯˘¿±"sv},
            {{8, 2, kAcute}, {12, 2, kCircumflex}, {17, 2, kTilde}, {24, 2, kDiaeresis}, {53, 2, kGrave}}};
        // The French keys.
        const FurtherBase french{
            {U"qbcdefghijkl,noparstuvzxyw&é\"'(§è!çà)-^$`mù<;:=@"sv,
             U"QBCDEFGHIJKL?NOPARSTUVZXYW1234567890°_¨*£M%>./+#"sv,
             U"\0\0\0\0\0\0\0\0\0\0\0\0\0~\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0{\0\0\0\0\0}\0\0\0@\0\0\0\0\0\0\0"sv,
             U"\0\0\0\0\0\0\0\0\0\0\0|\0\0\0\0\0\0\0\0\0\0\0\0\0\0´\0\0\0[\0\0\0\0\0]\0\0\0#\0\0\0\0\\\0\0"sv},
            {{47, 0, kCircumflex}, {49, 0, kGrave}, {47, 1, kDiaeresis}, {17, 2, kTilde}, {30, 3, kAcute}}};
        // The Norwegian keys.
        const FurtherBase norwegian{
            {U"abcdefghijklmnopqrstuvwxyz1234567890+´å¨@øæ<,.-'"sv,
             U"ABCDEFGHIJKLMNOPQRSTUVWXYZ!\"#$%&/()=?`Å^*ØÆ>;:_§"sv,
             U"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0|[]\0\0`\0~'\0\0\0\0\0\0\0"sv,
             U"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\\{}\0\0\0\0^\0\0\0\0\0\0\0\0"sv},
            {{46, 0, kAcute}, {48, 0, kDiaeresis}, {46, 1, kGrave}, {48, 1, kCircumflex}, {48, 2, kTilde}}};
        // The Finnish keys; their dead keys are the Norwegian ones.
        const FurtherBase finnish{
            {U"abcdefghijklmnopqrstuvwxyz1234567890+´å¨'öä<,.-§"sv,
             U"ABCDEFGHIJKLMNOPQRSTUVWXYZ!\"#€%&/()=?`Å^*ÖÄ>;:_°"sv,
             U"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0@\0$\0\0|[]\0\0\0\0~\0\0\0\0\0\0\0\0"sv,
             U"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\\{}\0\0`\0^\0\0\0\0\0\0\0\0"sv},
            norwegian.deadKeys};
        // The Swedish keys: the Finnish ones, with an acute accent on y too.
        const FurtherBase swedish{finnish.layers,
                                  {{46, 0, U"aáeéiíoóuúyýAÁEÉIÍOÓUÚYÝ"sv},
                                   {48, 0, kDiaeresis},
                                   {46, 1, kGrave},
                                   {48, 1, kCircumflex},
                                   {48, 2, kTilde}}};
        // The Latin American keys.
        const FurtherBase latinAmerican{
            {U"abcdefghijklmnopqrstuvwxyz1234567890'¿´+}ñ{|,.-|"sv,
             U"ABCDEFGHIJKLMNOPQRSTUVWXYZ!\"#$%&/()=?¡¨*]Ñ[°;:_°"sv,
             U"\0\0\0\0\0\0\0\0\0\0\0\0\0~\0\0@\0\0\0¨\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\\\0\0~`~^\0\0\0\0\0"sv,
             U"\0\0\0\0\0\0\0\0\0\0\0\0\0~\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0~`~^`\0\0\0`"sv},
            {{47, 0, kAcute},
             {47, 1, U"aäeëiïoöuüAÄEËIÏOÖUÜ"sv},
             {17, 2, kTilde},
             {24, 2, U"aäeëiïoöuüAÄEËIÏOÖUÜ"sv},
             {48, 2, kTilde},
             {49, 2, kGrave},
             {52, 2, kCircumflex},
             {51, 3, kTilde}}};
        // The Turkish Q keys.
        const FurtherBase turkishQ{
            {U"abcdefghıjklmnopqrstuvwxyz1234567890*-ğü,şi<öç.\""sv,
             U"ABCDEFGHIJKLMNOPQRSTUVWXYZ!'^+%&/()=?_ĞÜ;Şİ>ÖÇ:é"sv,
             U"\0\0\0\0\0\0\0^i\0\0\0\0~\0\0@\0\0\0\0\0\0\0\0\0>\0#$\0\0{[]}\\|¨~`´\0|\0\0\0<"sv,
             U"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv},
            {{32, 1, kCircumflex}, {47, 2, kDiaeresis}, {48, 2, kTilde}, {49, 2, kGrave}, {51, 2, kAcute}}};
        // The Turkish F keys, without dead keys.
        const FurtherBase turkishF{
            {U"uçveğaütnkmlszhpfıiorcgödj1234567890/-qwxyş+b.,+"sv,
             U"UÇVEĞAÜTNKMLSZHPFIİORCGÖDJ!\"^$%&'()=?_QWXYŞ*B:;*"sv,
             U"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0@\0\0\0\0\0\0\0\0\0\0\0#\0\0\0{[]}\\|\0~`\0\0<\0\0\0\0"sv,
             U"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0>\0\0\0\0"sv},
            {}};
        // The Lithuanian keys, without dead keys.
        const FurtherBase lithuanian{
            {U"abcdefghijklmnopqrstuvwxyząčęėįšųū„“-ž[]\\;'`,./§"sv,
             U"ABCDEFGHIJKLMNOPQRSTUVWXYZĄČĘĖĮŠŲŪ()_Ž{}|:\"~<>?±"sv,
             U"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\u00001234567890\0=\0\0\0\0\0\0\0\0\0\0"sv,
             U"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0!@#$%^&*()\0+\0\0\0\0\0\0\0\0\0\0"sv},
            {}};
        // The Dvorak keys: the U.S. Option layers follow the characters of the plain layer.
        const FurtherBase dvorak{
            {U"axje.uidchtnmbrl'poygk,qf;1234567890[]/=\\s-`wvz§"sv,
             U"AXJE>UIDCHTNMBRL\"POYGK<QF:!@#$%^&*(){}?+|S_~WVZ±"sv,
             U"å≈∆´≥¨ˆ∂ç˙†˜µ∫®¬æπø¥©˚≤œƒ…¡™£¢∞§¶•ªº“‘÷≠«ß–`∑√Ω§"sv,
             U"Å˛Ô´˘¨ˆÎÇÓˇ˜Âı‰ÒÆ∏ØÁ˝\uF8FF¯ŒÏÚ⁄€‹›ﬁﬂ‡°·‚”’¿±»Í—`„◊¸±"sv},
            {{7, 2, kAcute}, {9, 2, kDiaeresis}, {10, 2, kCircumflex}, {15, 2, kTilde}, {53, 2, kGrave}}};
        // Vowels, 1 to 4 and the brackets are dead keys without a character of their own: the tone
        // typed next (grave, tilde or acute accent) goes onto their vowel.
        const FurtherBase vietnamese{
            {U"\0bcd\0fgh\0jklmn\0pqrst\0vwx\0z\0\0\0\u0000567890-=\0\0\\;'`,./§"sv,
             U"\0BCD\0FGH\0JKLMN\0PQRST\0VWX\0Z\0\0\0\0%^&*()_+\0\0|:\"~<>?±"sv,
             U"å\u0306ç∂´ƒ©˙ˆ∆˚¬µ˜øπœ®ß†¨√∑≈¥Ω¡™£¢∞§¶•ªº–≠“‘«…æ`≤≥÷§"sv,
             U"ÅıÇÎ´Ï˝ÓˆÔ\uF8FFÒÂ˜Ø∏Œ‰Íˇ¨◊„˛Á¸⁄€‹›ﬁﬂ‡°·‚—±”’»ÚÆ`¯˘¿±"sv},
            {{4, 0, U"`à~ã´á"sv},  {8, 0, U"`è~ẽ´é"sv},  {12, 0, U"`ì~ĩ´í"sv}, {18, 0, U"`ò~õ´ó"sv},
             {24, 0, U"`ù~ũ´ú"sv}, {28, 0, U"`ỳ~ỹ´ý"sv}, {30, 0, U"`ằ~ẵ´ắ"sv}, {31, 0, U"`ầ~ẫ´ấ"sv},
             {32, 0, U"`ề~ễ´ế"sv}, {33, 0, U"`ồ~ỗ´ố"sv}, {47, 0, U"`ừ~ữ´ứ"sv}, {48, 0, U"`ờ~ỡ´ớ"sv},
             {4, 1, U"`À~Ã´Á"sv},  {8, 1, U"`È~Ẽ´É"sv},  {12, 1, U"`Ì~Ĩ´Í"sv}, {18, 1, U"`Ò~Õ´Ó"sv},
             {24, 1, U"`Ù~Ũ´Ú"sv}, {28, 1, U"`Ỳ~Ỹ´Ý"sv}, {30, 1, U"`Ằ~Ẵ´Ắ"sv}, {31, 1, U"`Ầ~Ẫ´Ấ"sv},
             {32, 1, U"`Ề~Ễ´Ế"sv}, {33, 1, U"`Ồ~Ỗ´Ố"sv}, {47, 1, U"`Ừ~Ữ´Ứ"sv}, {48, 1, U"`Ờ~Ỡ´Ớ"sv}}};
        // With Option, the hexadecimal digits are dead keys that compose nothing (their own cells a
        // space) and nothing else types; without Option, the U.S. keys.
        FurtherBase unicodeHexInput{
            {usRow.layers[0], usRow.layers[1],
             U"      \0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0          \0\0\0\0\0\0\0\0\0\0\0\0"sv,
             U"      \0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0          \0\0\0\0\0\0\0\0\0\0\0\0"sv},
            {}};
        for (int layer = 2; layer < 4; ++layer) {
            for (std::uint16_t usage : {4, 5, 6, 7, 8, 9, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39})
                unicodeHexInput.deadKeys.push_back({usage, layer, {}});
        }
        // Option with a vowel types it with a macron.
        const std::vector<FurtherCell> macronVowels{{4, 2, U'ā'},  {8, 2, U'ē'}, {12, 2, U'ī'}, {18, 2, U'ō'},
                                                    {24, 2, U'ū'}, {4, 3, U'Ā'}, {8, 3, U'Ē'},  {12, 3, U'Ī'},
                                                    {18, 3, U'Ō'}, {24, 3, U'Ū'}};
        const std::vector<FurtherLayout> layouts = {
            {"ABC-India"sv, &us},
            {"Akan"sv, &us},
            // The U.S. keys with Y and Z exchanged, ë on the semicolon key and ç on the left bracket key.
            {"Albanian"sv,
             &us,
             {{28, 0, U'z'},
              {29, 0, U'y'},
              {47, 0, U'ç'},
              {51, 0, U'ë'},
              {28, 1, U'Z'},
              {29, 1, U'Y'},
              {47, 1, U'Ç'},
              {51, 1, U'Ë'}}},
            // The U.S. keys, without dead keys.
            {"Anjal"sv, &us, {}, false},
            // The U.S. keys; the ogonek of Shift+Option+X is a dead key that composes nothing.
            {"Apache"sv, &us, {}, true, {{27, 3, U""sv}}},
            {"Azeri"sv, &turkishQ},
            {"Chickasaw"sv, &us},
            {"Chochenyo"sv, &us},
            {"Choctaw"sv, &us},
            {"Comanche"sv, &us},
            {"Dvorak - Left"sv, &dvorak},
            {"Dvorak - Right"sv, &dvorak},
            {"Finnish Extended"sv, &finnish},
            {"FinnishSami-PC"sv, &finnish},
            {"Guadeloupean-Creole"sv, &french},
            // The Latin American keys; its tilde dead keys also put a tilde on e, i, u and y.
            {"Guarani"sv,
             &latinAmerican,
             {},
             false,
             {{47, 0, kAcute},
              {47, 1, U"aäeëiïoöuüAÄEËIÏOÖUÜ"sv},
              {17, 2, U"aãeẽiĩnñoõuũyỹAÃEẼIĨNÑOÕUŨYỸ"sv},
              {24, 2, U"aäeëiïoöuüAÄEËIÏOÖUÜ"sv},
              {48, 2, U"aãeẽiĩnñoõuũyỹAÃEẼIĨNÑOÕUŨYỸ"sv},
              {49, 2, kGrave},
              {52, 2, kCircumflex},
              {51, 3, U"aãeẽiĩnñoõuũyỹAÃEẼIĨNÑOÕUŨYỸ"sv}}},
            {"Hausa"sv, &us},
            // The U.S. keys without dead keys; the okina on the apostrophe key, the apostrophe with Option,
            // vowels with a macron with Option.
            {"Hawaiian"sv, &us, withCells(macronVowels, {{52, 0, U'\u02BB'}, {52, 2, U'\''}}), false},
            {"Igbo"sv, &us},
            {"Inari Sami"sv, &finnish},
            // The Irish keys: vowels with an acute accent with Option.
            {"Irish Extended"sv,
             &british,
             {{4, 2, U'á'},
              {6, 2, U'¸'},
              {8, 2, U'é'},
              {12, 2, U'í'},
              {17, 2, U'˜'},
              {18, 2, U'ó'},
              {24, 2, U'ú'},
              {26, 2, U'˙'},
              {35, 2, U'ˆ'},
              {37, 2, U'¨'},
              {4, 3, U'Á'},
              {8, 3, U'É'},
              {12, 3, U'Í'},
              {18, 3, U'Ó'},
              {24, 3, U'Ú'},
              {35, 3, U'^'},
              {36, 3, U'&'}},
             false,
             {{6, 2, U"cçCÇ"sv},
              {14, 2, U"aåAÅoøOØ"sv},
              {17, 2, kTilde},
              {26, 2, U"iı"sv},
              {35, 2, kCircumflex},
              {37, 2, kDiaeresis},
              {53, 2, kGrave}}},
            {"Julev Sami"sv, &swedish},
            {"Julev Sami - Norway"sv, &norwegian},
            {"Kabyle-AZERTY"sv, &french},
            {"Kabyle-QWERTY"sv, &us},
            {"Kiowa"sv, &us},
            {"Kurdish-Kurmanji"sv, &turkishQ},
            // The Lithuanian keys; the section key types what the grave key types.
            {"Lithuanian-LST1582"sv, &lithuanian, {{100, 0, U'`'}, {100, 1, U'~'}}},
            // The U.S. keys; vowels with a macron with Option; tilde and grave dead keys.
            {"Maori"sv, &us, macronVowels, false, {{17, 2, kTilde}, {53, 2, kGrave}}},
            {"Mikmaw"sv, &us},
            {"Mvskoke"sv, &us},
            {"Navajo"sv, &us},
            // The U.S. keys, without dead keys.
            {"Nez Perce"sv, &us, {}, false},
            {"Northern Sami"sv, &norwegian},
            {"Norwegian Extended"sv, &norwegian},
            {"NorwegianSami-PC"sv, &norwegian},
            {"Pite Sami"sv, &swedish},
            {"Salish-QWERTY"sv, &us},
            {"Sami-PC"sv, &norwegian},
            {"Skolt Sami"sv, &finnish},
            {"Southern Sami"sv, &norwegian},
            {"Tongan"sv, &us},
            {"Transliteration-ar"sv, &us},
            {"Transliteration-bn"sv, &us},
            {"Transliteration-gu"sv, &us},
            {"Transliteration-hi"sv, &us},
            {"Transliteration-kn"sv, &us},
            {"Transliteration-ml"sv, &us},
            {"Transliteration-mr"sv, &us},
            {"Transliteration-pa"sv, &us},
            {"Transliteration-ta"sv, &us},
            {"Transliteration-te"sv, &us},
            {"Transliteration-ur"sv, &us},
            {"Tsuutina"sv, &us},
            {"Turkish"sv, &turkishF},
            {"Turkish-QWERTY"sv, &turkishQ},
            {"Turkmen"sv, &us},
            {"Ume Sami"sv, &swedish},
            {"Unicode Hex Input"sv, &unicodeHexInput},
            {"Vietnamese"sv, &vietnamese},
            {"Wixarika"sv, &latinAmerican},
            {"Wolastoqey"sv, &us},
            {"Yoruba"sv, &us},
        };
        return rowsOf(layouts);
    }();
    return rows;
}

}  // namespace tolvane::KeyboardLayoutCatalog
