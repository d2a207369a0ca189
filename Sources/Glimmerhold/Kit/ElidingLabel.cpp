/*
 * Draws one line of text elided to the current width; painting and the tooltip check both go
 * through shownText(), so the tooltip depends on exactly what is on screen.
 */
#include "Glimmerhold/Kit/ElidingLabel.hpp"

#include "Glimmerhold/Kit/Theme.hpp"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace glimmerhold {

ElidingLabel::ElidingLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : PaintedText(text, Theme::textSecondary(), parent)
    , mode_(mode) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString ElidingLabel::oneLine() const {
    QString flat = text();
    // Line breaks become spaces here, so a break alone does not count as shortening when event()
    // compares the two strings.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return flat;
}

QString ElidingLabel::shownText() const {
    return fontMetrics().elidedText(oneLine(), mode_, width());
}

QSize ElidingLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) + 1, fontMetrics().height()};
}

QSize ElidingLabel::minimumSizeHint() const {
    // Room for three ellipses, which lets a layout squeeze the label far below the width of its
    // text.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height()};
}

bool ElidingLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // A full line hides the tooltip instead, so one left from a narrower width does not
        // linger.
        if (shownText() != oneLine())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return PaintedText::event(event);
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

} // namespace glimmerhold
