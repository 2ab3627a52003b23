// What the AssistiveTouch shake reads off the screen: changed regions of two
// pictures, the floating button and the menu among them, the menu entry to
// tap next, and the languages the recogniser reads the menu in.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "devices/LocaleServices.h"
#include "devicetools/AssistiveTouchShake.h"
#include "devicetools/ChangedPixels.h"
#include "foundation/Text.h"
#include "media/AreaAveraging.h"

namespace tolvane {

namespace {

// Grey cells of this many points on a side.
constexpr double assistiveCellPoints = 2;
// More cells than this is no screen: nothing is compared.
constexpr std::size_t assistiveMostCells = std::size_t{1} << 24;

// Rounds down to whole cells but never below one: 393 points give 196 cells, and 1 point gives 1.
// The caller can then always allocate and divide by the result.
int assistiveCellCount(double points) {
    const double cells = std::floor(points / assistiveCellPoints);
    if (!(cells >= 1)) return 1;  // NaN and small sizes alike
    // Converting a double too large for int is undefined, so the value is capped before the cast.
    if (cells > double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(cells);
}

// The picture scaled to fill columns x rows cells of one grey byte each
// (rows top first), each cell the grey of the mean colour of the pixels it
// covers (a picture with fewer pixels than cells repeats its pixels). The
// grey of a colour whose three channels are equal is that value, so the
// difference threshold reads the picture's own steps.
std::optional<std::vector<std::uint8_t>> assistiveGreyCells(const RGBAImage& picture, int columns, int rows) {
    if (!picture.isValid() || columns < 1 || rows < 1) return std::nullopt;
    // The limit is 16,777,216 cells, for example 4096 by 4096. The factors are widened first so
    // that the product doesn't overflow int, and the test precedes the allocation.
    if (std::size_t(columns) * std::size_t(rows) > assistiveMostCells) return std::nullopt;
    std::vector<std::uint8_t> cells(std::size_t(columns) * std::size_t(rows));
    AreaAveraging::sumAreas(picture, columns, rows, AreaAveraging::Weighting::straight,
                            [&](int y, const std::uint64_t* sums, const std::uint64_t* counts) {
                                std::uint8_t* out = cells.data() + std::size_t(y) * std::size_t(columns);
                                // The sums hold four values for each cell, hence the step of 4;
                                // the fourth isn't used for the grey.
                                for (int x = 0; x < columns; ++x, sums += 4) {
                                    // The weights 77, 150 and 29 add up to 256, which the divisor
                                    // below takes out again. For n pixels with all channels at v
                                    // the weighted sum is 256 * v * n, and dividing by 256 * n
                                    // gives exactly v.
                                    const std::uint64_t weighted = 77 * sums[0] + 150 * sums[1] + 29 * sums[2];
                                    out[x] = AreaAveraging::roundedAverage(weighted, 256 * counts[x]);
                                }
                            });
    return cells;
}

// The region of greatest area among those kept, the earlier one on a tie.
template <class Keep>
std::optional<Rect> assistiveLargest(const std::vector<Rect>& regions, Keep keep) {
    std::optional<Rect> best;
    for (const auto& region : regions)
        if (keep(region) && (!best || region.width() * region.height() > best->width() * best->height()))
            best = region;
    return best;
}

}  // namespace

// Scales both pictures to one grid of cells, marks the cells that differ and gathers neighbouring
// marks into regions with a flood fill. The pictures may differ in pixel size, as both are reduced
// to the same grid. The rectangles come back in screen points, ordered by the first cell met row
// by row.
std::vector<Rect> AssistiveTouchShake::changedRegions(const RGBAImage& first, const RGBAImage& second, Size screen) {
    const int columns = assistiveCellCount(screen.width), rows = assistiveCellCount(screen.height);
    const auto a = assistiveGreyCells(first, columns, rows);
    const auto b = assistiveGreyCells(second, columns, rows);
    // A picture that can't be compared gives no regions, which callers can't tell from two equal
    // pictures.
    if (!a || !b) return {};
    auto marked = changedPixels(*a, *b);
    std::vector<Rect> regions;
    std::vector<std::pair<int, int>> stack;
    // Steps of one and two cells along each axis, so a gap of one unchanged cell is bridged. Marks
    // in columns 5 and 7 of a row join even if 6 is unchanged; marks in 5 and 8 don't join
    // directly. There are no diagonal steps.
    constexpr int offsets[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-2, 0}, {2, 0}, {0, -2}, {0, 2}};
    auto at = [&](int column, int row) { return std::size_t(row) * std::size_t(columns) + std::size_t(column); };
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (!marked[at(column, row)]) continue;
            // Clearing the mark also records the visit. It happens when a cell is put on the
            // stack, here and in the loop below, so no cell is stacked twice and the fill ends.
            marked[at(column, row)] = false;
            stack.assign(1, {column, row});
            int left = column, right = column, top = row, bottom = row;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
                for (const auto& offset : offsets) {
                    const int nx = x + offset[0], ny = y + offset[1];
                    // The bounds are tested before the mark is read: a negative column or row
                    // would turn into a wrong index in at().
                    if (nx < 0 || ny < 0 || nx >= columns || ny >= rows || !marked[at(nx, ny)]) continue;
                    marked[at(nx, ny)] = false;
                    stack.emplace_back(nx, ny);
                }
            }
            // The right and bottom cells belong to the region, hence the + 1. Columns 10 to 39
            // give x = 20 and a width of 30 * 2 = 60 points.
            regions.emplace_back(left * assistiveCellPoints, top * assistiveCellPoints,
                                 (right - left + 1) * assistiveCellPoints, (bottom - top + 1) * assistiveCellPoints);
        }
    }
    return regions;
}

std::optional<Rect> AssistiveTouchShake::buttonRegion(const RGBAImage& before, const RGBAImage& after, Size screen) {
    // The floating button: a rounded square of about 60 points that rests
    // against an edge of the screen.
    return assistiveLargest(changedRegions(before, after, screen), [&](const Rect& r) {
        // The limits leave room around the expected size, as the changed area needn't match the
        // button exactly.
        const double w = r.width(), h = r.height();
        if (w < 36 || w > 110 || h < 36 || h > 110) return false;
        // Keeps roughly square regions: 60 by 50 gives 1.2 and passes, 100 by 60 gives about 1.67
        // and doesn't.
        const double ratio = w / std::max(h, 1.0);
        if (ratio < 0.7 || ratio > 1.4) return false;
        // The smallest of the four gaps to the screen's edges. On a screen 400 points wide, a
        // region from x = 330 to 390 is 10 points from the right edge and passes.
        const double nearest = std::min({r.minX(), r.minY(), screen.width - r.maxX(), screen.height - r.maxY()});
        return nearest <= 40;
    });
}

// Both sides must reach 150 points, above the 110 allowed for the button, so no single region can
// pass for both.
std::optional<Rect> AssistiveTouchShake::menuRegion(const RGBAImage& before, const RGBAImage& after, Size screen) {
    return assistiveLargest(changedRegions(before, after, screen),
                            [](const Rect& r) { return r.width() >= 150 && r.height() >= 150; });
}

// Finds a wanted entry by its icon identifier, which doesn't depend on the language. The order of
// wanted decides first and the order of the nodes only second, so callers list the entry they
// prefer first.
std::optional<std::pair<AssistiveTouchShake::Item, AccessibilityTree::Node>> AssistiveTouchShake::treeItem(
    const std::vector<Item>& wanted, const std::vector<AccessibilityTree::Node>& nodes, Size screen) {
    // Without a usable screen size the position can't be judged, so every node counts as on the
    // screen; so does a node without a frame.
    const bool anyScreen = screen.width <= 0 || screen.height <= 0;
    const Rect whole(0, 0, screen.width, screen.height);
    auto onScreen = [&](const AccessibilityTree::Node& node) {
        if (!node.frame || anyScreen) return true;
        const Rect& frame = *node.frame;
        if (!(frame.width() > 0 && frame.height() > 0)) return false;
        const Rect seen = frame.intersection(whole);
        // About a point must be visible on each axis, or nearly the whole frame if it is smaller.
        // A 44-point frame showing only 0.5 points fails, while one 0.5 points wide needs 0.49.
        // The 0.01 absorbs rounding.
        return !seen.isNull() && seen.width() >= std::min(frame.width() - 0.01, 0.99) &&
               seen.height() >= std::min(frame.height() - 0.01, 0.99);
    };
    std::vector<const AccessibilityTree::Node*> candidates;
    for (const auto& node : nodes)
        if (!node.pid && node.type != "Application" && onScreen(node)) candidates.push_back(&node);
    for (const auto item : wanted) {
        const auto identifier = iconIdentifier(item);
        // An entry without an identifier, such as more, is passed over here and can only be found
        // by its text.
        if (!identifier) continue;
        for (const auto* node : candidates)
            if (node->identifier && *node->identifier == *identifier) return std::make_pair(item, *node);
    }
    return std::nullopt;
}

// Finds a wanted entry by its recognised text. Lines are filtered by place and against the earlier
// screen, then matched in the order of wanted, as in treeItem.
std::optional<std::pair<AssistiveTouchShake::Item, UIElementInfo>> AssistiveTouchShake::textItem(
    const std::vector<Item>& wanted, const std::vector<UIElementInfo>& lines, const std::optional<Rect>& menu,
    const std::vector<UIElementInfo>& before) {
    std::vector<std::pair<std::string, const UIElementInfo*>> kept;
    for (const auto& line : lines) {
        const Point centre = line.frame.center();
        // The negative inset grows the menu by 8 points on each side, so a line whose centre lies
        // just past the measured edge still counts. Without a menu rectangle, lines anywhere are
        // considered.
        if (menu && !menu->insetBy(-8, -8).contains(centre)) continue;
        const auto label = foldedLabel(line.label);
        // A line that was on the screen before the menu opened is no entry.
        const bool seenBefore = std::any_of(before.begin(), before.end(), [&](const UIElementInfo& earlier) {
            const Point c = earlier.frame.center();
            // Both the place and the text must agree. The same word elsewhere on the earlier
            // screen, or another word in the same place, doesn't rule the line out.
            return std::hypot(c.x - centre.x, c.y - centre.y) <= 10 && foldedLabel(earlier.label) == label;
        });
        if (!seenBefore) kept.emplace_back(label, &line);
    }
    for (const auto item : wanted) {
        const auto& names = labels(item);
        for (const auto& [label, line] : kept)
            if (names.count(label)) return std::make_pair(item, *line);
    }
    return std::nullopt;
}

// Reduces a language tag to what recognitionLanguages compares. A maximal tag of zh-Hant-TW
// becomes zh and Hant, so tags that differ only in region compare equal.
std::pair<std::string, std::string> AssistiveTouchShake::languageAndScript(std::string_view tag) {
    const auto maximal =
        LocaleServices::maximalIdentifier(tag).value_or(LocaleServices::canonicalLanguageIdentifier(tag));
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= maximal.size()) {
        // The last part has no dash after it, so its end is capped at the length; from then passes
        // the end and the loop stops. Empty parts are skipped.
        const auto dash = std::min(maximal.find('-', from), maximal.size());
        if (dash > from) parts.push_back(maximal.substr(from, dash - from));
        from = dash + 1;
    }
    if (parts.empty()) return {std::string(tag), ""};
    std::string script = parts.size() > 1 ? parts[1] : "";
    // The recogniser names Urdu's Nastaliq by its script family.
    if (script == "Aran") script = "Arab";
    return {parts[0], script};
}

// An empty list means that no particular language is asked for, while no value means that none of
// the supported languages fits the device's script. Callers have to tell the two apart.
std::optional<std::vector<std::string>> AssistiveTouchShake::recognitionLanguages(
    const std::optional<std::string>& language, const std::vector<std::string>& supported) {
    if (!language || language->empty()) return std::vector<std::string>{};
    std::string english = "en-US";
    // The first supported English tag is used as the recogniser spells it; en-US stands only if
    // the list has none.
    for (const auto& tag : supported)
        if (tag.starts_with("en")) {
            english = tag;
            break;
        }
    const auto device = languageAndScript(*language);
    std::optional<std::string> chosen;
    for (const auto& tag : supported)
        if (languageAndScript(tag) == device) {
            chosen = tag;
            break;
        }
    // Without an exact match, a Latin script needs no particular language. Other scripts borrow
    // the first supported language written in the same one: Marathi can use Hindi, as both are in
    // Devanagari.
    if (!chosen) {
        if (device.second == "Latn") return std::vector<std::string>{};
        for (const auto& tag : supported)
            if (languageAndScript(tag).second == device.second) {
                chosen = tag;
                break;
            }
    }
    if (!chosen) return std::nullopt;
    // English is added as a second language unless the chosen one already is English, which would
    // list it twice.
    if (chosen->starts_with("en")) return std::vector<std::string>{*chosen};
    return std::vector<std::string>{*chosen, english};
}

std::string_view AssistiveTouchShake::name(Item item) {
    switch (item) {
        case Item::device: return "Device";
        case Item::more: return "More";
        case Item::shake: return "Shake";
    }
    return "";
}

std::optional<std::string_view> AssistiveTouchShake::iconIdentifier(Item item) {
    switch (item) {
        case Item::device: return "AXAssistiveTouchIconTypeDevice";
        case Item::shake: return "AXAssistiveTouchIconTypeShake";
        case Item::more: return std::nullopt;
    }
    return std::nullopt;
}

// Screen text and the label sets both pass through here, so a comparison is between equally folded
// strings. Folding only one side differently would make the lookups in textItem miss.
std::string AssistiveTouchShake::foldedLabel(std::string_view label) {
    return text::trimmed(text::folded(label, {true, true, false}));
}

namespace {

// Folds the words once, when the set is built. Words that fold to the same string merge into one
// entry.
std::set<std::string> assistiveLabelSet(std::initializer_list<std::string_view> words) {
    std::set<std::string> set;
    for (const auto word : words) set.insert(AssistiveTouchShake::foldedLabel(word));
    return set;
}

}  // namespace

const std::set<std::string>& AssistiveTouchShake::deviceLabels() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. C++ makes this first initialisation safe across threads.
    static const auto set = assistiveLabelSet({
        "Apparaat", "Appareil", "Aygıt", "Device", "Dispositiu", "Dispositivo", "Dispozitiv", "Enhed", "Enhet",
        "Eszköz", "Gerät", "Laite", "Naprava", "Perangkat", "Peranti", "Thiết bị", "Uređaj", "Urządzenie",
        "Zariadenie", "Zařízení", "Įrenginys", "Συσκευή", "Пристрій", "Устройство", "Құрылғы", "מכשיר", "الجهاز",
        "ڈیوائس", "डिवाइस", "डिव्हाइस", "ডিভাইস", "ਡਿਵਾਈਸ", "ડિવાઇસ", "ଡିଭାଇସ୍", "சாதனம்", "డివైజ్", "ಸಾಧನ",
        "ഡിവൈസ്", "อุปกรณ์", "デバイス", "裝置", "设备", "기기",
    });
    return set;
}

const std::set<std::string>& AssistiveTouchShake::moreLabels() {
    // The languages share one set, so a match doesn't depend on knowing which language the device
    // uses. New words can be added as they are displayed, since the set folds them.
    static const auto set = assistiveLabelSet({
        "Altro", "Daha Fazla", "Daugiau", "Enemmän", "Fler", "Lagi", "Lainnya", "Mai multe", "Mais", "Meer", "Mehr",
        "Mer", "Mere", "More", "Más", "Més", "Plus", "Thêm", "Továbbiak", "Több", "Več", "Viac", "Više", "Více",
        "Weitere", "Więcej", "Περισσότερα", "Більше", "Еще", "Още", "Толығырақ", "Ще", "Қосымша", "עוד", "المزيد",
        "مزید", "अधिक", "আরও", "ਹੋਰ ਜ਼ਿਆਦਾ", "વધુ", "ଅଧିକ", "மேலும்", "మరిన్ని", "ಇನ್ನಷ್ಟು", "കൂടുതൽ", "เพิ่มเติม",
        "さらに表示", "その他", "更多", "더 보기",
    });
    return set;
}

const std::set<std::string>& AssistiveTouchShake::shakeLabels() {
    // Some languages have several forms here, such as a verb and a noun. A line must equal an
    // entry as a whole after folding; part of a longer line doesn't match.
    static const auto set = assistiveLabelSet({
        "Abanar", "Agita", "Agitar", "Agitare", "Goncang", "Goyang", "Guncang", "Lắc", "Megrázás", "Pakratykite",
        "Papurtyti", "Potrząśnij", "Ravista", "Ravistus", "Rist", "Ryst", "Rázás", "Sacseig", "Sacseja", "Salla",
        "Schud", "Schütteln", "Secouer", "Shake", "Skaka", "Stresi", "Tresenje", "Tresenje uređaja", "Zatrasenie",
        "Zatřesení", "Zatřást", "Ανακίνηση", "Встряхивание", "Разклати", "Трясти", "Трясіння", "Шайқау", "ניעור",
        "اهتزاز", "جنبش دیں", "حرکت دیں", "شیک", "هز", "शेक करा", "हलवा", "हिलाएँ", "ঝাঁকান", "ਹਿਲਾਓ", "શેક",
        "શેક કરો", "હલાવો", "ହଲାନ୍ତୁ", "அசை", "அசைத்தல்", "షేక్", "ಶೇಕ್", "ಶೇಕ್ ಮಾಡಿ", "ഷേക്ക്", "ഷേക്ക് ചെയ്യൂ",
        "เขย่า", "シェイク", "搖動", "摇动", "晃動", "흔들기",
    });
    return set;
}

const std::set<std::string>& AssistiveTouchShake::labels(Item item) {
    switch (item) {
        case Item::device: return deviceLabels();
        case Item::more: return moreLabels();
        // Leaves the switch for the return below it, which also gives the function a result on
        // every path.
        case Item::shake: break;
    }
    return shakeLabels();
}

}  // namespace tolvane
