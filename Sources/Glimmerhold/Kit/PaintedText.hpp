// The base of the widgets that paint one text in one colour themselves (a tag, a path shortened in its
// middle, the status line): it holds the text and the colour, names the widget by its text for assistive
// technology, and lays out and redraws again when either changes.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace glimmerhold {

class PaintedText : public QWidget {
    Q_OBJECT
public:
    const QString& text() const { return text_; }
    const QColor& color() const { return color_; }
    void setText(const QString& text);
    void setColor(const QColor& color);

protected:
    PaintedText(const QString& text, const QColor& color, QWidget* parent);

private:
    QString text_;
    QColor color_;
};

} // namespace glimmerhold
