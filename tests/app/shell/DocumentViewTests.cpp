// The app's documents: the text parsed into headings and paragraphs, the
// window title by name, a missing document, and the scene's default.
#include <gtest/gtest.h>

#include <fstream>

#include <QtWidgets/QTextBrowser>

#include "ShellFixture.h"
#include "shell/DocumentBlocks.h"
#include "shell/DocumentView.h"

using namespace tolvane;
using namespace tolvane::testing;
using Block = DocumentBlocks::Block;

// Each row feeds a whole document to parse and compares the full block list, so a stray, lost or
// reordered block fails as surely as wrong text.
TEST(DocumentBlocksTests, LinesBecomeHeadingsAndParagraphs) {
    struct Case {
        const char* what;
        std::string text;
        // Level 0 marks a paragraph; 1 to 6 is the heading's level.
        std::vector<Block> blocks;
    };
    // The rows fix the edges of the syntax: one to six marks at the line start and then a space
    // make a heading, and just one space is dropped, so "##  Spaced" gives level 2 with " Spaced".
    // A line of spaces, tabs or a no-break space parts paragraphs, but one holding a carriage
    // return does not, so "a\r\n\r\nb\r\n" stays a single block that loses only its last newline.
    const std::vector<Case> cases = {
        {"headings of each level", "# One\n## Two\n### Three\n#### Four\n##### Five\n###### Six",
         {{1, "One"}, {2, "Two"}, {3, "Three"}, {4, "Four"}, {5, "Five"}, {6, "Six"}}},
        {"seven marks, a mark on a word, a lone mark", "####### Seven\n#word\n#",
         {{0, "####### Seven\n#word\n#"}}},
        {"two blanks after the marks", "##  Spaced", {{2, " Spaced"}}},
        {"a heading under a paragraph line ends it", "Text\n# Head\nMore",
         {{0, "Text"}, {1, "Head"}, {0, "More"}}},
        {"bullets", "- one\n-two\n  - three", {{0, "\u2022  one\n-two\n  - three"}}},
        {"blank lines of spaces and tabs", "a\n \t \nb\n\u00A0\nc", {{0, "a"}, {0, "b"}, {0, "c"}}},
        {"leading blanks stay", "  indented\nnext", {{0, "  indented\nnext"}}},
        {"carriage returns stay, a lone one is no separator", "a\r\n\r\nb\r\n",
         {{0, "a\r\n\r\nb\r"}}},
        {"paragraphs between empty lines", "one\ntwo\n\n\nthree", {{0, "one\ntwo"}, {0, "three"}}},
        {"an empty document", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DocumentBlocks::parse(c.text), c.blocks) << c.what;
}

TEST(DocumentBlocksTests, InlineMarkdownBecomesStyledTextAndTheRestStays) {
    struct Case {
        std::string text;
        QString html;
    };
    // Markup inside code is escaped, and marks without a partner stay as typed. A newline passes
    // through as it is, not as a break tag.
    const std::vector<Case> cases = {
        {"**bold** and *it*", "<b>bold</b> and <i>it</i>"},
        {"`a<b>`", "<code>a&lt;b&gt;</code>"},
        {"[site](https://x.test/a)", "<a href=\"https://x.test/a\">site</a>"},
        {"2 * 3 and [not a link", "2 * 3 and [not a link"},
        {"line\nbreak", "line\nbreak"},
    };
    for (const auto& c : cases) EXPECT_EQ(DocumentView::inlineHTML(c.text), c.html) << c.text;
}

namespace {

struct DocumentFixture : ShellFixture {
    void write(const std::string& name, const std::string& text) {
        // Binary mode writes the bytes untranslated, and the temporary stream closes at the end of
        // the statement, so the file is complete before a view reads it.
        std::ofstream(dir / (name + ".md"), std::ios::binary) << text;
    }
};

}  // namespace

TEST_F(DocumentFixture, TheWindowIsTitledByNameAndAMissingDocumentSaysSo) {
    write("PRIVACY", "# Privacy Policy\n\nNothing leaves.\n");
    write("CHANGES", "");
    // The bytes 0xFF and 0xFE never occur in UTF-8, so this file exists but isn't valid text; its
    // row expects the same block as an absent file.
    write("BROKEN", std::string("bad \xff\xfe bytes"));
    struct Case {
        std::string name, title;
        std::vector<Block> blocks;
    };
    // Titles match the exact name, whether or not the file exists: "EULA" gets its title with no
    // file, while "eula" is titled by its own name. CHANGES exists but is empty, so it gives no
    // blocks and no missing notice.
    const std::vector<Case> cases = {
        {"PRIVACY", "Privacy Policy", {{1, "Privacy Policy"}, {0, "Nothing leaves."}}},
        {"EULA", "License Agreement", {{0, "Missing EULA.md"}}},
        {"THIRD_PARTY_NOTICES", "Acknowledgements", {{0, "Missing THIRD_PARTY_NOTICES.md"}}},
        {"CHANGES", "CHANGES", {}},
        {"BROKEN", "BROKEN", {{0, "Missing BROKEN.md"}}},
        {"eula", "eula", {{0, "Missing eula.md"}}},
    };
    for (const auto& c : cases) {
        DocumentView view(c.name, dir.path().string());
        EXPECT_EQ(view.windowTitle().toStdString(), c.title) << c.name;
        EXPECT_EQ(view.blocks(), c.blocks) << c.name;
        // Calling back() on an empty list is undefined, and CHANGES has no blocks.
        if (!c.blocks.empty()) {
            EXPECT_TRUE(view.text()->toPlainText().contains(QString::fromStdString(c.blocks.back().text))) << c.name;
        }
    }
    EXPECT_TRUE(DocumentBlocks::monospaced("THIRD_PARTY_NOTICES"));
    EXPECT_FALSE(DocumentBlocks::monospaced("EULA"));
}

TEST_F(DocumentFixture, TheDocumentSceneOpensTheNoticesWithoutAName) {
    auto* window = qobject_cast<DocumentView*>(windows().open("document"));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->name(), "THIRD_PARTY_NOTICES");
    // The same pointer comes back, so opening without a name and opening with the default's name
    // share one window.
    EXPECT_EQ(windows().open("document", "THIRD_PARTY_NOTICES"), window);
    // The app's licence agreement and privacy policy are built beside it.
    for (const auto& [name, title] : {std::pair{"EULA", "License Agreement"}, std::pair{"PRIVACY", "Privacy Policy"}}) {
        auto* document = qobject_cast<DocumentView*>(windows().open("document", name));
        ASSERT_TRUE(document) << name;
        ASSERT_FALSE(document->blocks().empty()) << name;
        // The parentheses around Block keep the macro from splitting its argument at the comma
        // inside the braces.
        EXPECT_EQ(document->blocks().front(), (Block{1, title})) << name;
    }
}
