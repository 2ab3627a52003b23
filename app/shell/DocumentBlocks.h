#pragma once
// The app's own text documents (acknowledgements, licence agreement,
// privacy policy) as a list of headings and paragraphs: a line of one to
// six "#" and a blank is a heading, other non-blank lines gather into
// paragraphs, blank lines end them, and "- " items get a bullet.
//
//   for (const auto& block : DocumentBlocks::parse(text)) ...
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::DocumentBlocks {

struct Block {
    int level = 0;     // 0 a paragraph; 1 to 6 a heading of that level
    std::string text;  // a paragraph's lines joined by line feeds
    bool operator==(const Block&) const = default;
};

std::vector<Block> parse(std::string_view text);

// The window title of a document by its name; any other name is its own title.
std::string title(const std::string& name);
// Whether its paragraphs are set in the monospaced face.
bool monospaced(const std::string& name);
// The document's text as read from `folder`/<name>.md: "Missing <name>.md"
// when it is absent or not UTF-8.
std::string read(const std::string& folder, const std::string& name);

}  // namespace tolvane::DocumentBlocks
