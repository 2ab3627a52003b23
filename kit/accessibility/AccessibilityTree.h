#pragma once
// One screen's elements as an engine reports them.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/EnumTable.h"
#include "foundation/Geometry.h"
#include "foundation/Hashing.h"
#include "foundation/NormalizedPoint.h"

namespace tolvane {

struct AccessibilityTree {
    struct Node {
        std::int64_t index = 0;                // position in nodes, from 0
        std::optional<std::int64_t> parent;    // index of the parent; absent for a root
        std::int64_t depth = 0;                // nesting depth; 0 when not reported
        std::string objectID;                  // the producer's identifier; "" when none
        std::string type = "Other";            // element type as the producer spells it
        std::optional<std::string> label;
        std::optional<std::string> value;      // "1" and "0" for switches on and off
        std::optional<std::string> identifier;
        std::optional<std::string> hint;
        std::optional<std::string> placeholder;
        std::optional<std::string> url;
        std::vector<std::string> traits;
        std::optional<Rect> frame;             // tree coordinates, points
        std::optional<Point> activationPoint;  // tree coordinates
        bool isEnabled = false;
        bool isSelected = false;
        bool isFocused = false;
        std::optional<std::int64_t> headingLevel;
        std::optional<std::int64_t> pid;       // present on application elements

        // All nineteen fields; frames compare standardized, and 0 and -0 are
        // one coordinate.
        bool operator==(const Node& other) const;
        std::size_t hashValue() const;

        // The name listings give the element: "e" and its position from 1.
        std::string ref() const;
        bool hasTrait(std::string_view trait) const;
        // An element that stands for a whole app: it has a process id or the
        // type "Application".
        bool isApplication() const;
        // The activation point when it is finite and lies on the element
        // (its frame grown by 1 point), or the element has no real frame.
        std::optional<Point> usableActivationPoint() const;
        // Where to tap the element: the usable activation point, else the
        // centre of its frame; none without either.
        std::optional<Point> tapPoint() const;
        // On or off for a switch, toggle or check box whose value says so.
        std::optional<bool> isOn() const;
        // What a controls-only listing keeps: controls by type, images and
        // icons that act as buttons or links, and containers that scroll.
        bool isControl() const;
        // Whether enough of the element lies on a screen of this size: all
        // but 0.01 points of a side under 1 point, at least 0.99 points of a
        // longer one. Application nodes, elements without a frame and
        // screens without a size always pass.
        bool isVisible(Size screen) const;
        // The element as a listing row shows it: ref, type, texts and flags,
        // and with geometry its frame and a tap point away from its centre.
        std::string rowText(bool withGeometry) const;
    };

    // What a listing shows.
    struct ListOptions {
        bool includeOffscreen = false;
        bool includeKeyboard = false;
        std::int64_t maxElements = 400;
        bool controlsOnly = false;
        std::int64_t offset = 0;
        bool operator==(const ListOptions&) const = default;
    };

    // One row of a listing: an element, or the whole keyboard as one row at
    // the place of its first key.
    struct ListedRow {
        enum class Kind { element, keys };
        Kind kind = Kind::element;
        Node node;
        std::string keysSummary;  // keys rows only

        static ListedRow element(Node node) { return {Kind::element, std::move(node), {}}; }
        static ListedRow keys(Node firstKey, std::string summary) {
            return {Kind::keys, std::move(firstKey), std::move(summary)};
        }
        bool operator==(const ListedRow&) const = default;
    };
    // The rows a listing shows and what it left out, counted.
    struct ListedRows {
        std::vector<ListedRow> rows;
        std::int64_t omitted = 0;  // listable rows past maxElements
        std::int64_t hidden = 0;   // nodes off screen
        std::int64_t covered = 0;  // nodes under the keyboard
        std::int64_t skipped = 0;  // listable rows before offset
    };

    // A bridge reply that is not a tree; the description is the finished message.
    class DecodeError : public std::exception {
    public:
        explicit DecodeError(std::string description) : description_(std::move(description)) {}
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        std::string description_;
    };

    // Types that scroll their content.
    static const std::set<std::string, std::less<>>& containerTypes();
    // Types that are controls by themselves.
    static const std::set<std::string, std::less<>>& controlTypes();

    AccessibilityTree() = default;
    // A reading; without asOf it describes the moment it was received.
    AccessibilityTree(std::vector<Node> nodes, std::uint64_t generation, bool isFull, double receivedAt,
                      std::optional<double> asOf, std::int64_t truncated,
                      std::optional<std::int64_t> interfaceOrientation);
    // The tree the bridge answers as JSON. Without isFull the reply's "full"
    // decides. Throws DecodeError for a reply that is not a tree, and the JSON
    // reader's error for text that is not a JSON object or array.
    static AccessibilityTree fromJSON(std::string_view json, std::uint64_t generation, std::optional<bool> isFull,
                                      double receivedAt, std::optional<double> asOf = std::nullopt);

    // The rows agents read, in tree order: the keyboard folded into one row,
    // what it covers and what lies off screen left out unless asked for.
    ListedRows listedRows(Size screen, const ListOptions& options) const;
    // Those rows as text, indented by depth, with a closing line that says
    // what was left out and which option brings it back.
    std::string listing(Size screen, const ListOptions& options) const;
    // One element as a listing row prints it, without the indentation.
    static std::string describe(const Node& node, bool frame);
    // The screen in eight hex digits: the visible elements' types, texts,
    // states and whole-point frames, in order.
    std::string screenHash(Size screen) const;

    // The node a ref names ("e3", " E003\t"); none for anything else.
    std::optional<Node> node(std::string_view ref) const;
    // The element of this reading (or of the candidates) that is the given
    // node of an earlier one. With lasting ids the id decides, then, when
    // inPlace, the type and frame; with ids that are places, type and label
    // must agree and the frame or a non-empty label settles it.
    std::optional<Node> counterpart(const Node& of, bool inPlace) const;
    std::optional<Node> counterpart(const Node& of, std::span<const Node> among, bool inPlace) const;
    // The label of the first application node.
    std::optional<std::string> appName() const;
    // Whether the picture shows something over the elements: at least two
    // ink probes, and no more than a quarter of them drew.
    static bool isCoveredGiven(const std::vector<bool>& drawn);

    // The software keyboard a reading shows.
    struct Keyboard {
        std::vector<Node> keys;           // visible key elements, in node order
        std::vector<Node> characterKeys;  // keys labelled with one character
        std::vector<std::string> letters; // the letters those keys show, in key order
        std::optional<Node> nextKeyboard; // the element that switches layouts
        Rect frame = Rect::null();        // union of the frames of nextKeyboard and the keys

        // Whether most letters are Latin; none without letters.
        std::optional<bool> typesLatin() const;
        // The script most letters are of, for a keyboard that does not type Latin.
        std::optional<std::string> script() const;
        // The layout in short: the letters, else the first keys' labels, then
        // "→" and the next-keyboard label. It changes when the layout does.
        std::string keyText() const;
        // The one row a listing shows for the whole keyboard.
        std::string keysSummary() const;
        // The script most letters of a text are of; none without letters.
        static std::optional<std::string> script(std::string_view ofText);
    };

    // A text in the form names and titles are compared in: case and
    // diacritics folded with no particular locale, trimmed at both ends.
    static std::string foldedForMatching(std::string_view text);

    // How a text search narrows and compares.
    struct MatchFilter {
        enum class Mode { best, exact, contains, regex };
        std::optional<std::string> type;  // only elements of this type, ignoring case
        std::optional<Node> within;       // only elements inside this one
        Mode mode = Mode::best;
        // Only what a person reads on the screen counts, for the tools that
        // wait or scroll until a text shows: a partial match must be whole
        // words, and an identifier (never shown) names an element only when
        // it is the query as written.
        bool shownText = false;
    };

    // The elements showing a text (as their label, value, identifier or
    // placeholder, or their label and value read together), in node order:
    // covered, off-screen and
    // application nodes never match; the best rank (exact text in best mode,
    // enabled, control) hides the others, and of matches at one place on
    // screen only the one with the shortest text stays.
    std::vector<Node> matches(std::string_view query, Size screen, const MatchFilter& filter) const;
    std::vector<Node> matches(std::string_view query, Size screen) const;
    // The one element that shows the text; none when no element or several do.
    std::optional<Node> find(std::string_view query, Size screen) const;
    // The process that owns an element: its own pid, else its nearest
    // ancestor's.
    std::optional<std::int64_t> processID(const Node& node) const;
    // Whether `ancestor` lies on the chain of parents of `node`.
    bool isAncestor(const Node& ancestor, const Node& node) const;

    std::optional<Keyboard> keyboard(Size screen) const;
    // Indexes of the visible nodes that lie wholly under the keyboard, other
    // than keys and the containers of keys.
    std::set<std::int64_t> covered(const Keyboard& keyboard, Size screen) const;
    std::set<std::int64_t> coveredByKeyboard(Size screen) const;
    // Whether a tap at this point lands on the keyboard rather than on the
    // element; never for keys, the next-keyboard element and their containers.
    bool keyboardCovers(const Node& node, Point at, Size screen) const;
    // Labels and then values of the visible non-application nodes, in order.
    std::vector<std::string> texts(Size screen) const;
    // Whether any visible node other than an application node exists.
    bool hasElements(Size screen) const;

    // Types that a touch presses.
    static const std::set<std::string, std::less<>>& pressableTypes();
    // Why a touch at an element's point might miss it.
    struct PressReason {
        // The element is narrower or lower than 44 points.
        struct Small {
            bool operator==(const Small&) const = default;
        };
        // A larger control of the same process lies over the point.
        struct Covered {
            Node by;
            bool operator==(const Covered&) const = default;
        };
        std::variant<Small, Covered> value;

        static PressReason small() { return {Small{}}; }
        static PressReason covered(Node by) { return {Covered{std::move(by)}}; }
        bool isSmall() const { return std::holds_alternative<Small>(value); }
        const Node* coveredBy() const;
        bool operator==(const PressReason&) const = default;
        std::size_t hashValue() const;
    };
    // Nil when a touch at `point` (tree coordinates) reaches the element, or
    // when the element is nothing a touch presses.
    std::optional<PressReason> pressReason(const Node& element, Point point) const;

    // Where the screen picture (of size `screen`) must show ink if the tree
    // is current: one rectangle for each text element that is neither too thin
    // nor too large, at most `limit` spread evenly over them, in node order.
    // `place` maps a frame into the picture; without it the corners of
    // frames of panel trees are turned into the interface.
    std::vector<Rect> inkProbes(Size screen, std::int64_t limit,
                                const std::function<Rect(const Rect&)>& place = {}) const;
    // A rectangle of the tree in the engine's picture of `engineSize`.
    Rect pictureRect(const Rect& rect, std::optional<std::int64_t> engineTurns, Size engineSize) const;

    // Geometry. A tree whose application node has a label or an identifier
    // is in that application's coordinates, already turned with the
    // interface; one whose application node has neither describes the whole
    // panel in its upright coordinates (x along the short side).

    // The size of the application node's frame when both sides are above 0.
    std::optional<Size> applicationSize() const;
    // The screen in the interface's orientation: displaySize, else applicationSize.
    std::optional<Size> screenSize() const;
    bool describesPanel() const;
    // 0 … 3: displayTurns when an engine filled them in, else the reported
    // interface orientation.
    std::optional<std::int64_t> interfaceTurns() const;
    // A copy with the engine's screen size and turns filled in where they
    // say more than the tree does.
    AccessibilityTree withDisplay(Size size, std::optional<std::int64_t> turns) const;
    // The part of the element's frame that the containers it scrolls in
    // leave showing: its frame cut by the frame of each scrolling ancestor.
    // None without a frame; a null rectangle when a container hides it all.
    std::optional<Rect> visiblePart(const Node& node) const;
    // Whether a point of the element is in sight: inside the part of it
    // that its scrolling containers show, and under no navigation bar, tab
    // bar or toolbar (other than one it belongs to), which stay drawn over
    // the content that scrolls beneath them. An element without a frame is
    // in sight wherever a bar doesn't cover.
    bool showsPoint(const Node& node, Point point) const;
    // Where an engine touches a point of the tree; not clamped.
    NormalizedPoint touchPoint(Point point, std::optional<std::int64_t> engineTurns, Size engineSize) const;
    // A point of the interface in the panel's upright points, and back;
    // both leave the points of application trees alone.
    Point normalizedPoint(Point point) const;
    Point interfacePoint(Point point) const;
    // The rectangle spanned by the interface points of a frame's corners.
    Rect interfaceRect(const Rect& frame) const;

    // System panels, told by the system's own identifiers, labels and types.

    // The vertical page indicator of a paged panel: page counted from 1, its
    // frame in the interface's space.
    struct PageControl {
        std::int64_t page = 0;
        std::int64_t pageCount = 0;
        Rect frame;
        bool operator==(const PageControl&) const = default;
    };
    // Labels of the orientation-lock switch, lower-cased.
    static const std::set<std::string, std::less<>>& rotationLockSwitchLabels();
    // Identifiers that only Control Center's elements carry.
    static const std::set<std::string, std::less<>>& controlCenterIdentifiers();
    // Control Center's orientation-lock switch or button.
    std::optional<Node> rotationLockToggle() const;
    // Something on screen (the status bar) shows the orientation lock on.
    bool showsRotationLocked() const;
    bool showsControlCenter() const;
    // An Android phone's shade pulled down (its notifications or its quick
    // settings): the system UI's window is the one in front.
    bool showsAndroidShade() const;
    std::optional<PageControl> pageControl() const;
    // Where to tap (tree coordinates) to page back to Control Center's first
    // page; none when it is already there or shows no page control.
    std::optional<Point> controlCenterFirstPage() const;

    std::vector<Node> nodes;  // parents before their children
    std::uint64_t generation = 0;             // higher is newer
    bool isFull = false;                      // the producer reports the reading as complete
    double receivedAt = 0;                    // host monotonic seconds
    double asOf = 0;                          // the moment of the screen state described, same clock
    std::int64_t truncated = 0;               // elements left out by the producer's size limit
    std::optional<std::int64_t> interfaceOrientation;  // 1 … 4 as the producer reported it
    bool isLikelyStale = false;
    bool idsArePlaces = false;                // objectID comes from the place in the hierarchy
    bool isCovered = false;
    std::optional<Size> displaySize;          // the screen in the tree's coordinates
    std::optional<std::int64_t> displayTurns; // reported together with displaySize
};

template <>
struct EnumTraits<AccessibilityTree::MatchFilter::Mode> {
    using E = AccessibilityTree::MatchFilter::Mode;
    static constexpr EnumTable<E, std::string_view, 4> table{{{
        {E::best, "best"}, {E::exact, "exact"}, {E::contains, "contains"}, {E::regex, "regex"},
    }}};
};

}  // namespace tolvane
