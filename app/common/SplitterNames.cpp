#include "common/SplitterNames.h"

#include <QtWidgets/QSplitter>
#include <QtWidgets/QSplitterHandle>

namespace tolvane::SplitterNames {

void name(QSplitter* splitter, const QString& name, const QStringList& edges) {
    splitter->setAccessibleName(name);
    // Handle 0 stands before the first column and never shows.
    for (int i = 1; i < splitter->count() && i - 1 < edges.size(); ++i)
        splitter->handle(i)->setAccessibleName(edges[i - 1]);
}

}  // namespace tolvane::SplitterNames
