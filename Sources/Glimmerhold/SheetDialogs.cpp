/*
 * Builds a window-modal dialog with a bold title, a wrapped detail text and a Close button, and
 * fills one from a finding's threat name and path.
 */
#include "Glimmerhold/SheetDialogs.hpp"

#include "Glimmerhold/Theme.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace glimmerhold {

SheetDialog::SheetDialog(const QString& title, const QString& detail, QWidget* parent)
    : QDialog(parent)
    , title_(new QLabel(title, this)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    setMinimumSize(460, 220);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    // The background fill turned on above paints the Window role, so this colour shows behind the
    // labels; the palette's other roles are kept.
    palette.setColor(QPalette::Window, Theme::surface());
    setPalette(palette);
    title_->setObjectName(QStringLiteral("sheetTitle"));
    QFont font = title_->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    title_->setFont(font);
    auto* detailLabel = new QLabel(detail, this);
    detailLabel->setWordWrap(true);
    QPalette secondary = detailLabel->palette();
    secondary.setColor(QPalette::WindowText, Theme::textSecondary());
    detailLabel->setPalette(secondary);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so a click makes the box emit rejected. The box does
    // not close the dialog by itself; without this connection the button would do nothing.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    layout->addWidget(title_);
    layout->addWidget(detailLabel);
    layout->addStretch(1);
    layout->addWidget(buttons);
}

// The sheet is returned unopened, and a non-null parent owns it.
SheetDialog* makeFindingSheet(const avcore::Finding& finding, QWidget* parent) {
    return new SheetDialog(QString::fromStdString(finding.threatName), QString::fromStdString(finding.path),
                           parent);
}

} // namespace glimmerhold
