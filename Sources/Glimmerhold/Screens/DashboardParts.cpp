/*
 * Draws and lays out three dashboard widgets: a tinted strip with text and buttons, a painted push
 * card, and a tile whose number counts up or down to a new value. The strip and the tile let child
 * labels show their text and paint only the background, while the card has no children and paints
 * everything itself. Text or values set later reach the screen through the labels or through a
 * repaint request. The tile keeps its target value apart from the number on show, which an
 * animation moves towards that target.
 */
#include "Glimmerhold/Screens/DashboardParts.hpp"

#include "Glimmerhold/Kit/Motion.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/SymbolView.hpp"
#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

namespace glimmerhold {

namespace {

using Theme::withAlpha;

// The caller fills or strokes the returned path, so a background and its outline can share exactly
// the same corners.
QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

Banner::Banner(const QColor& tint, const QString& symbol, const QString& firstLine, QWidget* parent)
    : QWidget(parent)
    , tint_(tint)
    , first_(new QLabel(firstLine, this))
    , second_(new QLabel(this))
    , buttons_(new QHBoxLayout) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(new SymbolView(symbol, tint, 22, this), 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    ScreenKit::setTextStyle(first_, TextStyle::bold(TextStyle::subheadline()), Theme::textPrimary());
    ScreenKit::setTextStyle(second_, TextStyle::caption(), Theme::textSecondary());
    // Plain text makes a label show tags as typed. Left to itself, a QLabel guesses whether its
    // text is rich text, and the dashboard puts release notes into the second line.
    first_->setTextFormat(Qt::PlainText);
    second_->setTextFormat(Qt::PlainText);
    second_->setWordWrap(true);
    text->addWidget(first_);
    text->addWidget(second_);
    // The text column takes all the spare width, which pushes the buttons to the far end.
    row->addLayout(text, 1);
    buttons_->setSpacing(8);
    row->addLayout(buttons_);
}

// The banner becomes the button's parent and so deletes it; the caller must not.
void Banner::addButton(QAbstractButton* button) {
    button->setParent(this);
    buttons_->addWidget(button);
}

void Banner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen one pixel wide straddles its path by half a pixel on each side. The inset of 0.5 keeps
    // the whole outline inside the widget instead of cutting it at the edge.
    const QPainterPath shape = rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12);
    painter.fillPath(shape, withAlpha(tint_, 0.12));
    painter.setPen(QPen(withAlpha(tint_, 0.4), 1));
    painter.drawPath(shape);
}

ActionCard::ActionCard(const QString& title, const QString& subtitle, const QString& symbol,
                       const QColor& tint, QWidget* parent)
    : QAbstractButton(parent)
    , title_(title)
    , subtitle_(subtitle)
    , symbol_(symbol)
    , tint_(tint) {
    setFixedSize(cardSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setText(title);
    updateAccessibleName();
}

// The card paints its subtitle from the stored string, so a change needs both a new accessible
// name and a repaint. An equal text causes neither.
void ActionCard::setSubtitle(const QString& subtitle) {
    if (subtitle == subtitle_) return;
    subtitle_ = subtitle;
    updateAccessibleName();
    update();
}

void ActionCard::updateAccessibleName() {
    // Both texts go into one arg call, so a percent sign and digit inside the title are not
    // mistaken for a placeholder.
    setAccessibleName(tr("%1. %2").arg(title_, subtitle_));
}

void ActionCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = rounded(area, 16);
    painter.fillPath(shape, Theme::chromeGradient(area));
    // The pressed state is tested first because the pointer is normally still over a pressed card.
    if (isDown())
        painter.fillPath(shape, QColor(0, 0, 0, 50));
    else if (underMouse())
        painter.fillPath(shape, QColor(255, 255, 255, 10));
    painter.setPen(QPen(hasFocus() ? withAlpha(tint_, 0.6) : withAlpha(Qt::white, 0.08), 1));
    painter.drawPath(shape);

    // A vertical stack, spacing 10: symbol, title, subtitle, centred in the card.
    const QFont titleFont = TextStyle::headline();
    const QFont subtitleFont = TextStyle::caption();
    const QFontMetricsF titleMetrics(titleFont), subtitleMetrics(subtitleFont);
    const double symbolSide = 28;
    // The stack's height includes both gaps, so half of what is left goes above it. With line
    // heights of 16 and 13 the total is 28 + 10 + 16 + 10 + 13 = 77, and in a card 120 high the
    // symbol starts at 21.5.
    const double total = symbolSide + 10 + titleMetrics.height() + 10 + subtitleMetrics.height();
    double y = (height() - total) / 2;
    Symbols::paint(painter, symbol_, QRectF((width() - symbolSide) / 2, y, symbolSide, symbolSide), tint_);
    y += symbolSide + 10;
    painter.setFont(titleFont);
    painter.setPen(Theme::textPrimary());
    painter.drawText(QRectF(4, y, width() - 8, titleMetrics.height()), Qt::AlignCenter,
                     titleMetrics.elidedText(title_, Qt::ElideRight, width() - 8));
    y += titleMetrics.height() + 10;
    painter.setFont(subtitleFont);
    painter.setPen(Theme::textSecondary());
    painter.drawText(QRectF(4, y, width() - 8, subtitleMetrics.height()), Qt::AlignCenter,
                     subtitleMetrics.elidedText(subtitle_, Qt::ElideRight, width() - 8));
}

StatTile::StatTile(const QString& label, const QString& symbol, std::function<QString(qint64)> format,
                   QWidget* parent)
    : QWidget(parent)
    , label_(label)
    , format_(std::move(format))
    , valueLabel_(new QLabel(this))
    , count_(new QVariantAnimation(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    row->addWidget(new SymbolView(symbol, Theme::accent(), 24, this), 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    ScreenKit::setTextStyle(valueLabel_, TextStyle::bold(TextStyle::title3()), Theme::textPrimary());
    auto* labelText = new QLabel(label, this);
    ScreenKit::setTextStyle(labelText, TextStyle::caption(), Theme::textSecondary());
    text->addWidget(valueLabel_);
    text->addWidget(labelText);
    row->addLayout(text);
    row->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // A spring that settles in about half a second without overshooting a count.
    count_->setDuration(500);
    count_->setEasingCurve(QEasingCurve::OutCubic);
    // The animation runs on doubles and each step is rounded to a whole count. From 10 to 20,
    // OutCubic has covered 0.875 of the way at half time, so 18.75 shows as 19.
    connect(count_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& shown) { display(std::llround(shown.toDouble())); });
    // Shows a formatted zero until the first value arrives. hasValue_ stays false, so even a first
    // value of 0 is still taken as new.
    display(0);
}

void StatTile::setValue(qint64 value) {
    if (hasValue_ && value == value_) return;
    // The first value has nothing to count from, so it starts at itself and is shown at once.
    const qint64 from = hasValue_ ? value_ : value;
    hasValue_ = true;
    value_ = value;
    setAccessibleName(tr("%1: %2").arg(label_, format_(value)));
    // Stopping comes first, since a step of the old count would otherwise overwrite the number set
    // below.
    count_->stop();
    if (Motion::enabled() && from != value && isVisible()) {
        count_->setStartValue(double(from));
        count_->setEndValue(double(value));
        count_->start();
    } else {
        display(value);
    }
}

QString StatTile::valueText() const {
    return valueLabel_->text();
}

void StatTile::display(qint64 value) {
    valueLabel_->setText(format_(value));
}

void StatTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(rounded(QRectF(rect()), 14), Theme::surface());
}

} // namespace glimmerhold
