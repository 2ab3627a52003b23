/*
 * Turns a document's text into heading and paragraph blocks in one pass over its lines. parse()
 * collects a paragraph's lines in a pending list, which documentEndParagraph() joins into a block
 * at a heading, a blank line or the end of the text. read() supplies such text and reports a
 * failure as text too, so its callers need no separate error path.
 */
#include "shell/DocumentBlocks.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/TextScalars.h"

namespace tolvane::DocumentBlocks {

namespace {

// The line holds something besides spaces and tabs (Unicode space
// separators included).
bool documentLineHasText(std::string_view line) {
    return !text::trimmedBlanks(line).empty();
}

void documentEndParagraph(std::vector<std::string>& pending, std::vector<Block>& blocks) {
    if (pending.empty()) return;
    std::string joined;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (i) joined += '\n';
        joined += pending[i];
    }
    blocks.push_back({0, std::move(joined)});
    pending.clear();
}

}  // namespace

// For example, "# A\nb\n- c\n\nd" gives a level 1 heading "A", a paragraph with "b" and the
// bulleted "c" on two lines, and a paragraph "d".
std::vector<Block> parse(std::string_view text) {
    std::vector<Block> blocks;
    std::vector<std::string> pending;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::size_t hashes = 0;
        while (hashes < line.size() && line[hashes] == '#') ++hashes;
        // Seven "#", or one with no blank after it as in "#tag", fail this test, and the line is
        // kept as paragraph text, marks included.
        if (hashes >= 1 && hashes <= 6 && line.size() > hashes && line[hashes] == ' ') {
            documentEndParagraph(pending, blocks);
            blocks.push_back({static_cast<int>(hashes), std::string(line.substr(hashes + 1))});
        } else if (documentLineHasText(line)) {
            if (line.substr(0, 2) == "- ")
                pending.push_back("\u2022  " + std::string(line.substr(2)));
            else
                pending.emplace_back(line);
        } else {
            documentEndParagraph(pending, blocks);
        }
        // Tested after the line is handled, so a last line without a line feed counts too.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    documentEndParagraph(pending, blocks);
    return blocks;
}

std::string title(const std::string& name) {
    if (name == "THIRD_PARTY_NOTICES") return Localization::lookup("Acknowledgements");
    if (name == "EULA") return Localization::lookup("License Agreement");
    if (name == "PRIVACY") return Localization::lookup("Privacy Policy");
    return name;
}

bool monospaced(const std::string& name) { return name == "THIRD_PARTY_NOTICES"; }

// The file is read in binary so that its bytes reach the UTF-8 check unchanged.
std::string read(const std::string& folder, const std::string& name) {
    const std::string missing = "Missing " + name + ".md";
    std::ifstream file(std::filesystem::path(folder) / (name + ".md"), std::ios::binary);
    if (!file) return missing;
    std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || !text::isValidUTF8(contents)) return missing;
    return contents;
}

}  // namespace tolvane::DocumentBlocks
