// The text styles the screens write with (title, headline, callout, caption, …), each derived from the
// application's font so the whole window scales together, and their monospaced variants.
#pragma once

#include <QFont>

namespace glimmerhold::TextStyle {

QFont body();
QFont title();
QFont title2();
QFont title3();
QFont headline();
QFont callout();
QFont caption();
QFont caption2();
// The same size and weight in a fixed-pitch family; digits, paths and hashes line up.
QFont monospaced(QFont font);
QFont bold(QFont font);
// A font of the given point size in the body's family (the "system font of size …").
QFont sized(double pointSize);

} // namespace glimmerhold::TextStyle
