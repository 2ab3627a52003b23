#pragma once
// A document window's content: one of the app's own documents
// ("THIRD_PARTY_NOTICES", "EULA", "PRIVACY") read from the resource folder,
// its headings and paragraphs in one scrolling, selectable column, the
// window titled after the document.
#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "shell/DocumentBlocks.h"

class QTextBrowser;

namespace tolvane {

class DocumentView : public QWidget {
    Q_OBJECT
  public:
    // `folder`: where the documents are; the app's resource folder when empty.
    explicit DocumentView(std::string name, std::string folder = {}, QWidget* parent = nullptr);

    const std::string& name() const { return name_; }
    const std::vector<DocumentBlocks::Block>& blocks() const { return blocks_; }
    QTextBrowser* text() const { return text_; }

    // A block's text as styled text: its inline Markdown (emphasis, strong,
    // code, links) as HTML, every other character as it is.
    static QString inlineHTML(const std::string& text);

  private:
    std::string name_;
    std::vector<DocumentBlocks::Block> blocks_;
    QTextBrowser* text_ = nullptr;
};

}  // namespace tolvane
