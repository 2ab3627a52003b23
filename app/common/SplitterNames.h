#pragma once
// A window's columns as an assistive tool hears them: the splitter that
// holds them named by what they are, and each handle between two columns
// by the width it changes ("Sidebar Width"), where the bus would otherwise
// tell of an unnamed split pane and unnamed grips.
//
//   SplitterNames::name(columns, tr("Sidebar, Detail and Inspector"), {tr("Sidebar Width"), tr("Inspector Width")});
#include <QtCore/QStringList>

class QSplitter;

namespace tolvane::SplitterNames {

// `edges` name the handles left to right (the first after the first
// column); call it once the columns are added.
void name(QSplitter* splitter, const QString& name, const QStringList& edges);

}  // namespace tolvane::SplitterNames
