// Small pieces the findings and inspection screens are built from: the screen's title, labels in a
// text style and colour, symbol images, dividers, bordered buttons and titled cards.
#pragma once

#include "Glimmerhold/Kit/Theme.hpp"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace glimmerhold::ScreenKit {

// The screen's title over its content (object name "screenTitle").
QLabel* navigationTitle(const QString& text, QWidget* parent);
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
// A symbol drawn side points square in color.
QLabel* symbol(const QString& name, const QColor& color, int side, QWidget* parent);
// Fills a widget with the window background colour.
void fillWithBackground(QWidget* widget);
// Makes a scroll area frameless, resizing its content, on the background colour; gives the page for its
// content, which the caller lays out and then sets as the area's widget.
QWidget* scrollingPage(QScrollArea* area);
// A one-pixel line in the raised surface colour.
QWidget* divider(QWidget* parent);
// A push button with the text and, when named, a symbol before it.
QPushButton* button(const QString& text, const QString& symbolName, QWidget* parent);
// A button for an action that destroys or stops something: its title and symbol in the danger colour.
QPushButton* destructiveButton(const QString& text, const QString& symbolName, QWidget* parent);
// A button in the accent colour for a screen's main action.
QPushButton* prominentButton(const QString& text, const QString& symbolName, QWidget* parent);
// Sets the text colour of a label (or any widget drawing with WindowText and Text).
void setTextColor(QWidget* widget, const QColor& color);
// Gives a widget that draws text its font (one of the TextStyle fonts) and text colour.
void setTextStyle(QWidget* widget, const QFont& font, const QColor& color);

// The strip under a screen's title: a symbol, the screen's headline with an optional caption under it,
// and the screen's own controls at the trailing end. The screen puts a divider under it.
class Header final : public QWidget {
public:
    // The side of the symbol, in points.
    static constexpr int symbolSide = 26;

    // A symbol in the accent colour and fixed texts; no caption line when caption is empty.
    Header(const QString& symbolName, const QString& title, const QString& caption, QWidget* parent);
    // Lays out labels the screen made and keeps up to date itself; caption may be null.
    Header(QLabel* symbol, QLabel* title, QLabel* caption, QWidget* parent);

    // Adds a widget after the flexible space, at the trailing end.
    void addTrailing(QWidget* widget);

private:
    QHBoxLayout* row_;
};

// What a screen shows when it has nothing to list: a large symbol, a title in the title 3 style and an
// explanation in the callout style, wrapped and centred; title and detail are left out when empty.
struct EmptyState {
    QString symbol = QString();
    int symbolSide = 60;
    QColor symbolColor = Theme::textSecondary();
    QString title = QString();
    QColor titleColor = Theme::textPrimary();
    QString detail = QString();
    QColor detailColor = Theme::textSecondary();
    int detailWidth = 440;
};
struct EmptyStateLabels {
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
};
// Lays the empty state out in page, centred in it.
EmptyStateLabels fillEmptyState(QWidget* page, const EmptyState& state);

// A card: the title in the headline style, then whatever the caller adds to its layout; filled with the
// surface colour and rounded.
class Card final : public QWidget {
public:
    Card(const QString& title, qreal cornerRadius, int padding, int spacing, QWidget* parent);
    QLabel* titleLabel() const { return title_; }
    QVBoxLayout* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    QLabel* title_;
    QVBoxLayout* content_;
};

} // namespace glimmerhold::ScreenKit
