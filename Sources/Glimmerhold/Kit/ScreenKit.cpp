/*
 * Builds the labels, buttons, headers, empty states and cards that screens are put together from,
 * coloured through palettes from the theme. The free functions return widgets owned by the parent
 * they are given, and the larger pieces are assembled from the smaller ones: Header, Card and
 * fillEmptyState() all get their text from label(). Card paints its own rounded background, while
 * the other pieces leave their drawing to Qt.
 */
#include "Glimmerhold/Kit/ScreenKit.hpp"

#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace glimmerhold::ScreenKit {

QLabel* navigationTitle(const QString& text, QWidget* parent) {
    auto* title = label(text, TextStyle::bold(TextStyle::title()), Theme::textPrimary(), parent);
    title->setObjectName(QStringLiteral("screenTitle"));
    title->setContentsMargins(20, 14, 20, 6);
    return title;
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    // Plain text keeps markup characters in the text visible as written; by default QLabel would
    // guess whether it is rich text.
    result->setTextFormat(Qt::PlainText);
    setTextStyle(result, font, color);
    return result;
}

QLabel* symbol(const QString& name, const QColor& color, int side, QWidget* parent) {
    auto* result = new QLabel(parent);
    result->setObjectName(QStringLiteral("symbol:") + name);
    // The pixmap is drawn once, at the parent's pixel ratio at this moment, or at 1.0 without a
    // parent.
    result->setPixmap(Symbols::pixmap(name, color, side, parent ? parent->devicePixelRatioF() : 1.0));
    result->setFixedSize(side, side);
    return result;
}

void fillWithBackground(QWidget* widget) {
    // A plain child widget does not paint its Window colour unless this is on.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Theme::background());
    widget->setPalette(palette);
}

QWidget* scrollingPage(QScrollArea* area) {
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    auto* page = new QWidget(area);
    fillWithBackground(page);
    // The viewport gets the same colour, so whatever part of it the page does not cover looks no
    // different.
    area->viewport()->setPalette(page->palette());
    return page;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Theme::surfaceRaised());
    line->setPalette(palette);
    return line;
}

QPushButton* button(const QString& text, const QString& symbolName, QWidget* parent) {
    auto* result = new QPushButton(text, parent);
    if (!symbolName.isEmpty()) result->setIcon(Symbols::icon(symbolName, Theme::textPrimary()));
    // In a dialog, push buttons are auto-default, and Enter could then press this one without it
    // being chosen.
    result->setAutoDefault(false);
    result->setDefault(false);
    return result;
}

QPushButton* destructiveButton(const QString& text, const QString& symbolName, QWidget* parent) {
    // The symbol name is withheld from button(), which would draw the icon in the ordinary text
    // colour; the next line sets it in the danger colour.
    auto* result = button(text, QString(), parent);
    if (!symbolName.isEmpty()) result->setIcon(Symbols::icon(symbolName, Theme::danger()));
    QPalette palette = result->palette();
    palette.setColor(QPalette::ButtonText, Theme::danger());
    result->setPalette(palette);
    return result;
}

QPushButton* prominentButton(const QString& text, const QString& symbolName, QWidget* parent) {
    auto* result = new QPushButton(text, parent);
    // The accent is light: its label is written in the window's dark colour to stay readable.
    const QColor label = Theme::accent().lightnessF() > 0.55 ? Theme::background() : QColor(Qt::white);
    if (!symbolName.isEmpty()) {
        QIcon icon = Symbols::icon(symbolName, label);
        // Gives the icon its own disabled pixmaps, so that it turns the same quiet colour as the
        // disabled label set below.
        for (int side : {16, 22, 24, 32})
            icon.addPixmap(Symbols::pixmap(symbolName, Theme::textSecondary(), side), QIcon::Disabled);
        result->setIcon(icon);
    }
    result->setAutoDefault(false);
    QPalette palette = result->palette();
    // Without a colour group, setColor() writes the active, inactive and disabled groups alike, so
    // the disabled colours have to be set after these two.
    palette.setColor(QPalette::Button, Theme::accent());
    palette.setColor(QPalette::ButtonText, label);
    // Disabled, it is an ordinary quiet button: the accent would say it can still be pressed.
    palette.setColor(QPalette::Disabled, QPalette::Button, Theme::surfaceRaised());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::textSecondary());
    result->setPalette(palette);
    return result;
}

// Both roles are set because widgets differ in which one they draw with: QLabel uses WindowText,
// text editors use Text.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void setTextStyle(QWidget* widget, const QFont& font, const QColor& color) {
    widget->setFont(font);
    setTextColor(widget, color);
}

// The labels are made with parent as their owner, since the header is not constructed yet; adding
// them to its layout in the other constructor moves them into the header.
Header::Header(const QString& symbolName, const QString& title, const QString& caption, QWidget* parent)
    : Header(symbol(symbolName, Theme::accent(), symbolSide, parent),
             label(title, TextStyle::headline(), Theme::textPrimary(), parent),
             caption.isEmpty() ? nullptr
                               : label(caption, TextStyle::caption(), Theme::textSecondary(), parent),
             parent) {}

Header::Header(QLabel* symbol, QLabel* title, QLabel* caption, QWidget* parent)
    : QWidget(parent)
    , row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(16, 12, 16, 12);
    row_->setSpacing(12);
    row_->addWidget(symbol);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(title);
    if (caption) lines->addWidget(caption);
    row_->addLayout(lines);
    // Takes up the spare width, which pushes anything added later by addTrailing() to the far end,
    // in the order of the calls.
    row_->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void Header::addTrailing(QWidget* widget) {
    row_->addWidget(widget);
}

// The page must not have a layout yet, because a widget accepts only one. The returned pointers
// stay null for an empty title or detail, so check them before use.
EmptyStateLabels fillEmptyState(QWidget* page, const EmptyState& state) {
    EmptyStateLabels labels;
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(14);
    layout->addStretch(1);
    layout->addWidget(symbol(state.symbol, state.symbolColor, state.symbolSide, page), 0, Qt::AlignHCenter);
    if (!state.title.isEmpty()) {
        labels.title = label(state.title, TextStyle::title3(), state.titleColor, page);
        layout->addWidget(labels.title, 0, Qt::AlignHCenter);
    }
    if (!state.detail.isEmpty()) {
        labels.detail = label(state.detail, TextStyle::callout(), state.detailColor, page);
        labels.detail->setWordWrap(true);
        labels.detail->setAlignment(Qt::AlignHCenter);
        labels.detail->setMaximumWidth(state.detailWidth);
        // Centred by the stretches beside it: an aligned item would get one line's height only.
        auto* centred = new QHBoxLayout;
        centred->addStretch(1);
        // The weight of 100 against 1 and 1 gives the text nearly all the width until it reaches
        // its maximum. In a row 640 wide with a limit of 440, the remaining 200 is split into
        // about 100 on either side.
        centred->addWidget(labels.detail, 100);
        centred->addStretch(1);
        layout->addLayout(centred);
    }
    layout->addStretch(1);
    return labels;
}

Card::Card(const QString& title, qreal cornerRadius, int padding, int spacing, QWidget* parent)
    : QWidget(parent)
    , radius_(cornerRadius)
    , title_(label(title, TextStyle::headline(), Theme::textPrimary(), this))
    , content_(new QVBoxLayout) {
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    layout->addWidget(title_);
    // The outer layout already applies the padding; margins here would indent the content further
    // than the title.
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(spacing);
    layout->addLayout(content_);
    // Maximum makes the size hint the greatest height, so spare room in a column does not stretch
    // the card.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::surface());
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

} // namespace glimmerhold::ScreenKit
