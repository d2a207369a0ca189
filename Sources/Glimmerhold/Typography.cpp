/*
 * Turns a style into a font through one table of pixel sizes and weights. The family comes from
 * the application's font, or from the system's fixed-pitch font for monospaced, and is read at
 * every call.
 */
#include "Glimmerhold/Typography.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>

namespace glimmerhold::Typography {

namespace {

struct Metrics {
    int pixels;
    QFont::Weight weight;
};

Metrics metrics(Style style) {
    switch (style) {
    case Style::title:
        return {24, QFont::Normal};
    case Style::title2:
        return {20, QFont::Normal};
    case Style::title3:
        return {17, QFont::Normal};
    case Style::headline:
        return {14, QFont::Bold};
    case Style::body:
        return {14, QFont::Normal};
    case Style::callout:
        return {13, QFont::Normal};
    case Style::subheadline:
        return {12, QFont::Normal};
    case Style::caption:
        return {11, QFont::Normal};
    case Style::caption2:
        return {10, QFont::Normal};
    }
    // Every enumerator returns above, so this serves only a value cast from outside the enum; it
    // gets the body style.
    return {14, QFont::Normal};
}

} // namespace

QFont font(int pixelSize, QFont::Weight weight) {
    QFont result = QApplication::font();
    // A pixel size replaces the point size, so the application font's own size has no effect here.
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

QFont font(Style style) {
    const Metrics m = metrics(style);
    return font(m.pixels, m.weight);
}

QFont font(Style style, QFont::Weight weight) {
    return font(metrics(style).pixels, weight);
}

QFont monospaced(Style style) {
    QFont result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Takes just the size from the table: a monospaced headline is 14 pixels but not bold.
    result.setPixelSize(metrics(style).pixels);
    return result;
}

void apply(QWidget& widget, const QFont& font, const QColor& color) {
    widget.setFont(font);
    // Starts from the widget's present palette so that its other colour roles are kept.
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

} // namespace glimmerhold::Typography
