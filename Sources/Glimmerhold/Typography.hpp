// The text styles the screens write in (body, headline, caption, …), as fonts of fixed pixel sizes derived
// from the application's font, and a helper that gives a label its style and colour in one call.
#pragma once

#include <QColor>
#include <QFont>

class QWidget;

namespace glimmerhold::Typography {

enum class Style { title, title2, title3, headline, body, callout, subheadline, caption, caption2 };

QFont font(Style style);
// The style's size in another weight.
QFont font(Style style, QFont::Weight weight);
// A font of the given pixel size and weight.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
// A monospaced font in the style's size.
QFont monospaced(Style style);

// Sets the widget's font and its text colour (window text and text roles).
void apply(QWidget& widget, const QFont& font, const QColor& color);

} // namespace glimmerhold::Typography
