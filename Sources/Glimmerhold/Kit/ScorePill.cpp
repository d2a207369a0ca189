/*
 * Draws a score and its verdict as a small gradient badge, either as a widget or directly into a
 * delegate's painter. Both ways go through the static paint(), which takes all it needs as
 * arguments, so they look the same. The widget adds the stored values, an accessible name kept in
 * step with them, and a focus outline.
 */
#include "Glimmerhold/Kit/ScorePill.hpp"

#include "Glimmerhold/Kit/ScoreColors.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

namespace glimmerhold {

namespace {

constexpr qreal cornerRadius = 8;

QFont scoreFont() {
    return TextStyle::bold(TextStyle::headline());
}

QFont verdictFont() {
    QFont font = TextStyle::bold(TextStyle::body());
    font.setPixelSize(8);
    return font;
}

} // namespace

ScorePill::ScorePill(std::int64_t score, avcore::Verdict verdict, QWidget* parent)
    : QAbstractButton(parent)
    , score_(score)
    , verdict_(verdict) {
    // Here size is the class's own 46 by 34 constant, which hides QWidget::size().
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    // Tab can give the pill focus, but a click does not.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(scoreAccessibleName(score_, verdict_));
}

void ScorePill::setScore(std::int64_t score, avcore::Verdict verdict) {
    score_ = score;
    verdict_ = verdict;
    setAccessibleName(scoreAccessibleName(score_, verdict_));
    update();
}

void ScorePill::paint(QPainter& painter, const QRectF& rect, std::int64_t score, avcore::Verdict verdict) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = verdictColor(verdict);
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, colour.lighter(118));
    fill.setColorAt(1, colour.darker(108));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, cornerRadius, cornerRadius);

    const QFont numberFont = scoreFont();
    const QFont wordFont = verdictFont();
    const QFontMetricsF numberMetrics(numberFont);
    const QFontMetricsF wordMetrics(wordFont);
    const qreal textHeight = numberMetrics.height() + wordMetrics.height();
    const qreal top = rect.top() + (rect.height() - textHeight) / 2;
    painter.setFont(numberFont);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(rect.left(), top, rect.width(), numberMetrics.height()),
                     Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, QString::number(score));
    painter.setFont(wordFont);
    QColor word = Qt::white;
    word.setAlphaF(0.85);
    painter.setPen(word);
    const QString upper = verdictWord(verdict).toUpper();
    const QRectF wordBand(rect.left(), top + numberMetrics.height(), rect.width(), wordMetrics.height());
    // "SUSPICIOUS" is wider than the pill in most fonts: it is narrowed to fit, never cut.
    const qreal room = rect.width() - 4;
    const qreal wide = wordMetrics.horizontalAdvance(upper);
    if (wide > room) {
        // Scaling works about the origin, so the band's centre is moved there and back to keep the
        // word in place. In a pill 46 wide the room is 42, and a word 56 wide is scaled by 0.75.
        painter.translate(wordBand.center());
        painter.scale(room / wide, 1.0);
        painter.translate(-wordBand.center());
    }
    // The rectangle is widened by the word's full width on both sides, so the unscaled text fits
    // inside it and stays centred.
    painter.drawText(wordBand.adjusted(-wide, 0, wide, 0),
                     Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, upper);
    painter.restore();
}

void ScorePill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(QPointF(0, 0), QSizeF(size)), score_, verdict_);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 2-wide pen, so the outline is not cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
    }
}

} // namespace glimmerhold
