/*
 * Builds accessibility dumps as archived bytes, parses them with parseDump and checks the flat
 * node list that comes out. TreeDumpWriter collects records and finish turns them into bytes;
 * parsing then gives a tree, a sign that this is no tree dump, or an error text. Nodes come depth
 * first from the application element, so tests compare a tree as rows of object ID, parent and
 * depth. Attributes go by number, such as 9 and 8 for child lists and 33 for the label. A light
 * dump can also be completed from an earlier full tree.
 */
#include <gtest/gtest.h>

#include <limits>

#include "AccessibilityDump.h"
#include "appledevice/TreeDumpWriter.h"
#include "protocols/dtx/KeyedArchive.h"

namespace tolvane::bridge::ax {
namespace {

using appledevice::TreeDumpWriter;
using Attribute = TreeDumpWriter::Attribute;

Attribute attr(std::int64_t key, TreeDumpWriter::Value value) { return {PropertyList(key), std::move(value)}; }
Attribute attr(std::int64_t key, PropertyList value) { return attr(key, TreeDumpWriter::plain(std::move(value))); }

// A failed parse is recorded as a test failure and yields an empty tree, not null, so the caller
// can go on; a test that indexes nodes still has to know or check the count. The previous tree,
// when given, is the one a light dump is completed from.
std::shared_ptr<Tree> treeOf(const std::vector<std::uint8_t>& bytes, const Tree* previous = nullptr) {
    auto parsed = parseDump(bytes, previous);
    if (auto* tree = std::get_if<std::shared_ptr<Tree>>(&parsed)) return *tree;
    ADD_FAILURE() << (std::holds_alternative<NotATreeDump>(parsed) ? "not a tree dump" : std::get<std::string>(parsed));
    return std::make_shared<Tree>();
}

bool notADump(const std::vector<std::uint8_t>& bytes) {
    return std::holds_alternative<NotATreeDump>(parseDump(bytes));
}

// (object ID, parent, depth) of each node, in order.
std::vector<std::tuple<std::uint64_t, std::int64_t, std::uint64_t>> shape(const Tree& tree) {
    std::vector<std::tuple<std::uint64_t, std::int64_t, std::uint64_t>> out;
    // The parent is an index into nodes, not an object ID, and -1 marks a root.
    for (const auto& node : tree.nodes) out.emplace_back(node.objectId, node.parent, node.depth);
    return out;
}

// An application element 1 (pid 812) over the elements given.
std::vector<std::uint8_t> appWith(const std::vector<std::uint64_t>& children,
                                  const std::vector<std::pair<std::uint64_t, std::vector<Attribute>>>& elements) {
    TreeDumpWriter dump;
    dump.application(1, 812);
    dump.element(1, {attr(9, TreeDumpWriter::children(children))});
    for (const auto& [id, attributes] : elements) dump.element(id, attributes);
    return dump.finish();
}

TEST(AccessibilityDump, ReadsTheApplicationAndItsElementsDepthFirst) {
    TreeDumpWriter dump;
    dump.orientation(3);
    dump.element(1, {attr(9, TreeDumpWriter::children({2, 5})), attr(33, PropertyList("Test App"))});
    dump.element(2, {attr(9, TreeDumpWriter::children({3, 4}))});
    dump.element(3, {attr(33, PropertyList("first"))});
    dump.element(4, {attr(33, PropertyList("second"))});
    dump.element(5, {attr(8, TreeDumpWriter::children({6}))});
    dump.element(6, {});
    dump.application(1, 812);
    auto tree = treeOf(dump.finish());
    using Row = std::tuple<std::uint64_t, std::int64_t, std::uint64_t>;
    // Element 6 is listed by 5, which sits at index 4, so its row is {6, 4, 2}. The application's
    // record was written last, yet its element comes first: the order of records doesn't decide
    // the root.
    EXPECT_EQ(shape(*tree), (std::vector<Row>{{1, -1, 0}, {2, 0, 1}, {3, 1, 2}, {4, 1, 2}, {5, 0, 1}, {6, 4, 2}}));
    EXPECT_EQ(tree->nodes[0].pid, 812);
    EXPECT_EQ(tree->nodes[0].label, "Test App");
    EXPECT_EQ(tree->nodes[1].pid, std::nullopt);
    EXPECT_EQ(tree->orientation, 3);
    EXPECT_FALSE(tree->full);
    EXPECT_EQ(tree->truncated, 0u);
    // The result carries no child lists; parent and depth alone hold the structure.
    for (const auto& node : tree->nodes) EXPECT_TRUE(node.children.empty());
}

TEST(AccessibilityDump, TellsWhatIsNoTreeDump) {
    // Archives a bare response object, so that the request type and the result can be wrong or
    // absent one at a time.
    auto response = [](PlistDictionary fields) {
        quellink::dtx::ArchiveWriter writer;
        auto root = writer.object("AXPTranslatorResponse", std::move(fields));
        return writer.finish(root);
    };
    auto noApp = [] {
        TreeDumpWriter dump;
        dump.element(1, {});
        return dump.finish();
    };
    auto appMatchingNothing = [] {
        TreeDumpWriter dump;
        dump.element(1, {});
        dump.application(7, 812);
        return dump.finish();
    };
    auto appOnly = [] {
        TreeDumpWriter dump;
        dump.application(1, 812);
        return dump.finish();
    };
    EXPECT_TRUE(notADump(noApp()));
    EXPECT_TRUE(notADump(appMatchingNothing()));
    EXPECT_TRUE(notADump(appOnly()));
    // These give another request type, no result, a number as the result, an empty result, and a
    // root that is no response at all. None is an error text: a readable archive that holds
    // something else is merely not a tree dump.
    EXPECT_TRUE(notADump(response({{"associatedRequestType", 5}, {"resultData", PlistDictionary{}}})));
    EXPECT_TRUE(notADump(response({{"associatedRequestType", 11}})));
    EXPECT_TRUE(notADump(response({{"associatedRequestType", 11}, {"resultData", 3}})));
    EXPECT_TRUE(notADump(response({{"associatedRequestType", 11}, {"resultData", PlistDictionary{}}})));
    EXPECT_TRUE(notADump(quellink::dtx::archive(PropertyList("just text"))));

    // The same dump gains a matching application and is a tree.
    TreeDumpWriter dump;
    dump.element(1, {});
    // Application 7 matches no element and is passed over. Application 1 does match, and its
    // absent pid is read as 0 and not left unset.
    dump.application(7, 812);
    dump.application(1, std::nullopt);
    auto tree = treeOf(dump.finish());
    ASSERT_EQ(tree->nodes.size(), 1u);
    EXPECT_EQ(tree->nodes[0].pid, 0) << "an application without a pid";

    auto failed = parseDump(std::vector<std::uint8_t>{1, 2, 3});
    ASSERT_TRUE(std::holds_alternative<std::string>(failed));
    EXPECT_EQ(std::get<std::string>(failed).rfind("archive: ", 0), 0u);
}

TEST(AccessibilityDump, PutsEveryElementInTheListOnce) {
    using Row = std::tuple<std::uint64_t, std::int64_t, std::uint64_t>;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<Row> shape;
    };
    // In the first case 4 is met under 2, at index 1, so it comes before 3 and is skipped when 3
    // lists it again. The stray element 3 stands before 2 in its dump, yet is put after what the
    // application reaches. In the last case key 9 is present but empty, so key 8 supplies the
    // child.
    const Case cases[] = {
        {"a child of two parents stays under the first",
         appWith({2, 3}, {{2, {attr(9, TreeDumpWriter::children({4}))}}, {3, {attr(9, TreeDumpWriter::children({4}))}}, {4, {}}}),
         {{1, -1, 0}, {2, 0, 1}, {4, 1, 2}, {3, 0, 1}}},
        {"a child naming no element is ignored", appWith({99, 2}, {{2, {}}}), {{1, -1, 0}, {2, 0, 1}}},
        {"an element no one lists is a root after the others", appWith({2}, {{3, {}}, {2, {}}}),
         {{1, -1, 0}, {2, 0, 1}, {3, -1, 0}}},
        {"a cycle back to the application ends", appWith({2}, {{2, {attr(9, TreeDumpWriter::children({1}))}}}),
         {{1, -1, 0}, {2, 0, 1}}},
        {"an empty ordered list falls back to the other",
         appWith({2}, {{2, {attr(9, TreeDumpWriter::children({})), attr(8, TreeDumpWriter::children({3}))}}, {3, {}}}),
         {{1, -1, 0}, {2, 0, 1}, {3, 1, 2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(shape(*treeOf(c.bytes)), c.shape) << c.name;

    // The later of two records of one element wins; its place is the first's.
    TreeDumpWriter dump;
    dump.application(1, 812);
    dump.element(3, {attr(33, PropertyList("old"))});
    dump.element(1, {});
    dump.element(3, {attr(33, PropertyList("new"))});
    auto tree = treeOf(dump.finish());
    EXPECT_EQ(shape(*tree), (std::vector<Row>{{1, -1, 0}, {3, -1, 0}}));
    EXPECT_EQ(tree->nodes[1].label, "new");
}

TEST(AccessibilityDump, CapsTheListAndTheDepth) {
    {
        TreeDumpWriter dump;
        dump.application(0, 812);
        // None of the 20005 elements lists a child. The list stops at 20000, so ids 0 to 19999
        // stay in dump order and the other 5 are only counted in truncated.
        for (std::uint64_t id = 0; id < 20005; ++id) dump.element(id, {});
        auto tree = treeOf(dump.finish());
        EXPECT_EQ(tree->nodes.size(), 20000u);
        EXPECT_EQ(tree->truncated, 5u);
        EXPECT_EQ(tree->nodes.back().objectId, 19999u);
    }
    {
        TreeDumpWriter dump;
        dump.application(0, 812);
        // Each element lists the next, a chain of 600 whose last child, 600, has no record and is
        // ignored. From index 513 on, depth stays at 512 while parent still goes up by one, so
        // deep elements are kept and stay linked to their real parent.
        for (std::uint64_t id = 0; id < 600; ++id)
            dump.element(id, {attr(9, TreeDumpWriter::children({id + 1}))});
        auto tree = treeOf(dump.finish());
        ASSERT_EQ(tree->nodes.size(), 600u);
        for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
            EXPECT_EQ(tree->nodes[i].depth, std::min<std::uint64_t>(i, 512)) << i;
            EXPECT_EQ(tree->nodes[i].parent, static_cast<std::int64_t>(i) - 1);
        }
    }
}

// The second node of a dump whose element 2 has these attributes.
Node elementWith(std::vector<Attribute> attributes) {
    // A failed parse has been reported by treeOf already; the empty Node below only keeps the
    // caller from indexing past the end.
    auto tree = treeOf(appWith({2}, {{2, std::move(attributes)}}));
    if (tree->nodes.size() < 2) return Node{};
    return tree->nodes[1];
}

TEST(AccessibilityDump, ReadsAttributeKeysAsNumbersOrDecimalText) {
    struct Case {
        const char* name;
        PropertyList key;
        bool label;
    };
    // Key 33 is the label. A real is cut to its whole part, 33.9 to 33. Text may have one plus
    // sign or leading zeros but must be a number to its end: reading 3x as 3 would give the short
    // label's key, and so a label where none is expected.
    const Case cases[] = {
        {"33", PropertyList(33), true},        {"33.9", PropertyList(33.9), true},
        {"text 33", PropertyList("33"), true}, {"text +33", PropertyList("+33"), true},
        {"text 033", PropertyList("033"), true}, {"text 3x", PropertyList("3x"), false},
        {"text ++33", PropertyList("++33"), false}, {"0", PropertyList(0), false},
        {"121", PropertyList(121), false},     {"text -33", PropertyList("-33"), false},
    };
    for (const auto& c : cases) {
        Node node = elementWith({{c.key, TreeDumpWriter::plain(PropertyList("Continue"))}});
        EXPECT_EQ(node.label.has_value(), c.label) << c.name;
    }
}

// When a frame appears twice the later one counts, even if it can't be read, so a bad one clears a
// good one. The label is different: key 3 gives way to key 33 although it comes later in the dump.
TEST(AccessibilityDump, ReadsEachAttributeIntoItsField) {
    using P = PropertyList;
    struct Case {
        const char* name;
        std::vector<Attribute> attributes;
        std::function<bool(const Node&)> holds;
    };
    // Geometry must come in its archived form: a point takes the first two numbers of three, a
    // frame needs all four, and a coordinate of 2e6 is refused. Text is trimmed, and blank text
    // counts as none. A number as value becomes a plain decimal without exponent or trailing
    // zeros; 2^64-1 is rounded as a double and comes out one higher, as 18446744073709551616.
    // Traits keep the full 64-bit integer, and a real gives no traits.
    const Case cases[] = {
        {"point", {attr(1, TreeDumpWriter::point(1.5, 2))},
         [](const Node& n) { return n.activationPoint == std::array<double, 2>{1.5, 2}; }},
        {"point of three numbers", {attr(1, TreeDumpWriter::geometry("NS.pointval", "{1.5, 2, 3}"))},
         [](const Node& n) { return n.activationPoint == std::array<double, 2>{1.5, 2}; }},
        {"point off the screen", {attr(1, TreeDumpWriter::geometry("NS.pointval", "{1, 2e6}"))},
         [](const Node& n) { return !n.activationPoint; }},
        {"point as plain text", {attr(1, P("{1, 2}"))}, [](const Node& n) { return !n.activationPoint; }},
        {"frame", {attr(21, TreeDumpWriter::frame(20, 400, 350, 44.5))},
         [](const Node& n) { return n.frame == std::array<double, 4>{20, 400, 350, 44.5}; }},
        {"frame of three numbers", {attr(21, TreeDumpWriter::geometry("NS.rectval", "{{1, 2}, {3}}"))},
         [](const Node& n) { return !n.frame; }},
        {"a later bad frame clears a good one",
         {attr(21, TreeDumpWriter::frame(1, 2, 3, 4)), attr(21, P("nonsense"))}, [](const Node& n) { return !n.frame; }},
        {"heading 2", {attr(22, P(2))}, [](const Node& n) { return n.headingLevel == 2; }},
        {"heading 0", {attr(22, P(0))}, [](const Node& n) { return !n.headingLevel; }},
        {"heading -1", {attr(22, P(-1))}, [](const Node& n) { return !n.headingLevel; }},
        {"label trimmed", {attr(33, P("  Continue \n"))}, [](const Node& n) { return n.label == "Continue"; }},
        {"blank label is none", {attr(33, P("   "))}, [](const Node& n) { return !n.label; }},
        {"short label", {attr(3, P("Short"))}, [](const Node& n) { return n.label == "Short"; }},
        {"label over short label", {attr(33, P("Long")), attr(3, P("Short"))},
         [](const Node& n) { return n.label == "Long"; }},
        {"texts", {attr(6, P("six")), attr(23, P("hint")), attr(25, P("next")), attr(42, P("Name"))},
         [](const Node& n) {
             return n.attribute6Text == "six" && n.hint == "hint" && n.identifier == "next" && n.placeholder == "Name";
         }},
        {"flags", {attr(26, P(true)), attr(27, P(false)), attr(28, P(1)), attr(30, P(0)), attr(119, P(true))},
         [](const Node& n) {
             // The numbers 1 and 0 count as true and false. An empty optional never equals a
             // value, so the comparisons with false hold only for a flag that was read, not for a
             // missing one.
             return n.attribute26Flag == true && n.enabled == false && n.focused == true && n.selected == false &&
                    n.attribute119Flag == true;
         }},
        {"kinds", {attr(45, P(13)), attr(61, P(9.7))},
         [](const Node& n) { return n.controlKind == 13 && n.elementType == 9; }},
        {"value 7", {attr(53, P(7))}, [](const Node& n) { return n.value == "7"; }},
        {"value 2.50", {attr(53, P(2.50))}, [](const Node& n) { return n.value == "2.5"; }},
        {"value -0.0", {attr(53, P(-0.0))}, [](const Node& n) { return n.value == "0"; }},
        {"value 1e-7", {attr(53, P(1e-7))}, [](const Node& n) { return n.value == "0.0000001"; }},
        {"value 2^64-1", {attr(53, P(std::numeric_limits<std::uint64_t>::max()))},
         [](const Node& n) { return n.value == "18446744073709551616"; }},
        {"value true", {attr(53, P(true))}, [](const Node& n) { return !n.value; }},
        {"value text", {attr(53, P(" 50% "))}, [](const Node& n) { return n.value == "50%"; }},
        {"traits", {attr(77, P(std::numeric_limits<std::uint64_t>::max()))},
         [](const Node& n) { return n.traits == std::numeric_limits<std::uint64_t>::max(); }},
        {"traits as a real", {attr(77, P(1.0))}, [](const Node& n) { return !n.traits; }},
        {"trait names", {attr(78, TreeDumpWriter::texts({"Button", " ", "Selected"}))},
         [](const Node& n) { return n.traitNames == std::vector<std::string>{"Button", "Selected"}; }},
        {"url", {attr(120, TreeDumpWriter::url("  https://example.com/a  "))},
         [](const Node& n) { return n.url == "https://example.com/a"; }},
        {"blank url", {attr(120, TreeDumpWriter::url("   "))}, [](const Node& n) { return !n.url; }},
        {"url as text", {attr(120, P("https://x"))}, [](const Node& n) { return n.url == "https://x"; }},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.holds(elementWith(c.attributes))) << c.name;
}

TEST(AccessibilityDump, ElementTypesTraitNamesOrTheMarkerMakeADumpFull) {
    // Element 2 is listed by nobody in these dumps, so one stray element is enough to make the
    // whole dump full. An empty list of trait names doesn't count and leaves the dump light.
    auto fullness = [](std::function<void(TreeDumpWriter&)> add) {
        TreeDumpWriter dump;
        dump.application(1, 812);
        dump.element(1, {});
        add(dump);
        return treeOf(dump.finish())->full;
    };
    EXPECT_FALSE(fullness([](TreeDumpWriter&) {}));
    EXPECT_TRUE(fullness([](TreeDumpWriter& d) { d.markFull(); }));
    EXPECT_TRUE(fullness([](TreeDumpWriter& d) { d.element(2, {attr(61, PropertyList(9))}); }));
    EXPECT_TRUE(fullness([](TreeDumpWriter& d) { d.element(2, {attr(78, TreeDumpWriter::texts({"Button"}))}); }));
    EXPECT_FALSE(fullness([](TreeDumpWriter& d) { d.element(2, {attr(78, TreeDumpWriter::texts({}))}); }));
}

// What comes back depends on what still agrees. With the label unchanged, the identifier and
// element type return; trait names also need equal traits, and the activation point needs a frame
// of nearly the same size and moves with it. A changed label stops all of it.
TEST(AccessibilityDump, ALightDumpRegainsWhatTheLastFullTreeKnew) {
    TreeDumpWriter full;
    full.application(1, 812);
    full.markFull();
    full.element(1, {attr(9, TreeDumpWriter::children({2, 3, 4}))});
    full.element(2, {attr(33, PropertyList("Name")), attr(25, PropertyList("name")), attr(61, PropertyList(49)),
                     attr(42, PropertyList("Your name")), attr(77, PropertyList(1ull << 18)),
                     attr(78, TreeDumpWriter::texts({"Text Field"})), attr(21, TreeDumpWriter::frame(10, 100, 200, 40)),
                     attr(1, TreeDumpWriter::point(20, 120)), attr(53, PropertyList("old value"))});
    full.element(3, {attr(33, PropertyList("Go")), attr(25, PropertyList("go")), attr(61, PropertyList(9)),
                     attr(77, PropertyList(1)), attr(78, TreeDumpWriter::texts({"Button"})),
                     attr(21, TreeDumpWriter::frame(0, 0, 100, 50)), attr(1, TreeDumpWriter::point(50, 25))});
    full.element(4, {attr(33, PropertyList("Was")), attr(25, PropertyList("changed"))});
    auto previous = treeOf(full.finish());
    ASSERT_TRUE(previous->full);

    TreeDumpWriter light;
    light.application(1, 812);
    light.element(1, {attr(9, TreeDumpWriter::children({2, 3, 4}))});
    // Moved by (5, 5), size kept within half a point; traits agree.
    light.element(2, {attr(33, PropertyList("Name")), attr(77, PropertyList(1ull << 18)),
                      attr(21, TreeDumpWriter::frame(15, 105, 200.4, 40))});
    // Traits differ; the size changed by half a point.
    light.element(3, {attr(33, PropertyList("Go")), attr(77, PropertyList(3)),
                      attr(21, TreeDumpWriter::frame(0, 0, 100.5, 50))});
    // Its label changed: nothing is regained.
    light.element(4, {attr(33, PropertyList("Is"))});
    auto tree = treeOf(light.finish(), previous.get());
    // The regained element types and trait names don't make the tree full: that follows from what
    // the dump itself held.
    ASSERT_FALSE(tree->full);
    ASSERT_EQ(tree->nodes.size(), 4u);
    const Node& name = tree->nodes[1];
    EXPECT_EQ(name.identifier, "name");
    EXPECT_EQ(name.elementType, 49);
    EXPECT_EQ(name.placeholder, "Your name");
    EXPECT_EQ(name.traitNames, std::vector<std::string>{"Text Field"});
    // The frame moved from (10, 100) to (15, 105), so the old point (20, 120) becomes (25, 125).
    // The width went from 200 to 200.4, a change under half a point.
    EXPECT_EQ(name.activationPoint, (std::array<double, 2>{25, 125}));
    EXPECT_EQ(name.value, std::nullopt) << "values are never taken over";
    const Node& go = tree->nodes[2];
    EXPECT_EQ(go.identifier, "go");
    EXPECT_EQ(go.elementType, 9);
    // For element 3 the traits went from 1 to 3 and the width from 100 to 100.5; a change of
    // exactly half a point is already too much.
    EXPECT_TRUE(go.traitNames.empty());
    EXPECT_EQ(go.activationPoint, std::nullopt);
    const Node& changed = tree->nodes[3];
    EXPECT_EQ(changed.identifier, std::nullopt);

    // A full dump is never completed.
    TreeDumpWriter again;
    // Element 2 has the ID and label it had in the previous tree, so only the full marker keeps
    // its identifier from being filled in.
    again.application(1, 812);
    again.markFull();
    again.element(1, {attr(9, TreeDumpWriter::children({2}))});
    again.element(2, {attr(33, PropertyList("Name"))});
    EXPECT_EQ(treeOf(again.finish(), previous.get())->nodes[1].identifier, std::nullopt);
}

}  // namespace
}  // namespace tolvane::bridge::ax
