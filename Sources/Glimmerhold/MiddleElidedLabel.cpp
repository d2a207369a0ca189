/*
 * Keeps the full text and shortens it only when asked for the shown form, so a resize leaves no
 * stored short form to update and text() still returns what was set.
 */
#include "Glimmerhold/MiddleElidedLabel.hpp"

#include "Glimmerhold/Theme.hpp"

#include <QPainter>

namespace glimmerhold {

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent)
    : QWidget(parent)
    , color_(Theme::textSecondary()) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MiddleElidedLabel::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    // Assistive tools get the full text, not the shortened one.
    setAccessibleName(text_);
    updateGeometry();
    update();
}

void MiddleElidedLabel::setColor(const QColor& color) {
    color_ = color;
    update();
}

QString MiddleElidedLabel::shownText() const {
    QString flat = text_;
    // drawText() would start a second line at a newline, so it becomes a space.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(flat, Qt::ElideMiddle, width());
}

QSize MiddleElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height()};
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    // Room for three ellipses lets a layout squeeze the label far below the width of a long text.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height()};
}

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace glimmerhold
