// The pieces the findings, history and vault screens are built from: the text styles, a screen's title,
// its header dividers, symbols as labels, a one-line path shortened in its middle, and the inset list
// whose rows sit on one rounded surface.
#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace glimmerhold::Screen {

// The type scale of the screens, relative to the application's body font.
enum class TextStyle { title, title2, title3, headline, body, callout, subheadline, caption, caption2 };

QFont font(TextStyle style, bool monospaced = false);
void setTextColor(QWidget& widget, const QColor& color);

// A label in a style and colour.
QLabel* text(const QString& content, TextStyle style, const QColor& color, QWidget* parent);
// A symbol drawn side × side in colour.
QLabel* symbol(const QString& name, const QColor& color, int side, QWidget* parent);
// The screen's title at its top left ("screenTitle").
QLabel* navigationTitle(const QString& title, QWidget* parent);
// A horizontal line of one pixel in the raised surface colour.
QWidget* divider(QWidget* parent);
// A bordered button with a symbol before its title; a destructive one writes its title in the danger
// colour.
QPushButton* button(const QString& title, const QString& symbolName, bool destructive, QWidget* parent);

// One line of text shortened in its middle to the width it is given ("/home/u/…/file.exe").
class MiddleElidedLabel final : public QWidget {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The text as drawn at the current width.
    QString shownText() const;
    void setColor(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

// A scrolling list in the inset style: its rows stand on one rounded surface, separated by thin lines,
// with the screen's background around it.
class InsetList final : public QScrollArea {
    Q_OBJECT
public:
    explicit InsetList(QWidget* parent = nullptr);
    // Takes the rows out at once; they are deleted once control is back in the event loop (a row's own
    // button may be the caller).
    void clear();
    void addRow(QWidget* row);
    int rowCount() const;
    QWidget* row(int index) const;

private:
    QWidget* group_;
    QVBoxLayout* rows_;
};

} // namespace glimmerhold::Screen
