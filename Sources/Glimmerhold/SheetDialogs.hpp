// The window-modal finding detail sheet of the main window while its own screen is not in place: the
// finding's title and a Close button.
#pragma once

// moc cannot read the library's C++20 headers and needs none of them.
#ifndef Q_MOC_RUN
#include "AVCore/Model/Finding.hpp"
#endif

#include <QDialog>

class QLabel;

namespace glimmerhold {

class SheetDialog final : public QDialog {
    Q_OBJECT
public:
    SheetDialog(const QString& title, const QString& detail, QWidget* parent);
    QLabel* titleLabel() const { return title_; }

private:
    QLabel* title_;
};

SheetDialog* makeFindingSheet(const avcore::Finding& finding, QWidget* parent);

} // namespace glimmerhold
