/*
 * Puts a large bold title at the top of an otherwise empty page, all of it set up in the
 * constructor.
 */
#include "Glimmerhold/Screens/PlaceholderView.hpp"

#include "Glimmerhold/Kit/Theme.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace glimmerhold {

PlaceholderView::PlaceholderView(const QString& title, QWidget* parent)
    : QWidget(parent)
    , title_(new QLabel(title, this)) {
    title_->setObjectName(QStringLiteral("screenTitle"));
    QFont font = title_->font();
    // Scaled from the label's own font size, so a base of 10 points gives 22.
    font.setPointSizeF(font.pointSizeF() * 2.2);
    font.setBold(true);
    title_->setFont(font);
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, Theme::textPrimary());
    title_->setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->addWidget(title_);
    // Takes the remaining height, which keeps the title at the top.
    layout->addStretch(1);
}

} // namespace glimmerhold
