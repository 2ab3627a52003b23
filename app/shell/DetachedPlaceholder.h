#pragma once
// What the main window shows in place of a device that sits in a window of
// its own, with the way to bring that window forward.
#include <QtCore/QString>

#include "common/ContentUnavailableView.h"

namespace tolvane {

class WindowManager;

class DetachedPlaceholder : public ContentUnavailableView {
    Q_OBJECT
  public:
    DetachedPlaceholder(WindowManager& windows, const QString& udid, QWidget* parent = nullptr);
};

}  // namespace tolvane
