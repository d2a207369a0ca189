// Small pieces the findings and inspection screens are built from: the screen's title, labels in a
// text style and colour, symbol images, dividers, bordered buttons and titled cards.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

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
