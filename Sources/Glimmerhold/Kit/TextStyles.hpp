// The one text scale the screens write with (title, headline, body, callout, caption, …): every style is a
// fixed multiple of the desktop's font, so the whole window follows the font the user chose.
#pragma once

#include <QFont>

namespace glimmerhold::TextStyle {

QFont body();
QFont title();
QFont title2();
QFont title3();
QFont headline();
QFont callout();
QFont subheadline();
QFont caption();
QFont caption2();
// The same size and weight in a fixed-pitch family; digits, paths and hashes line up.
QFont monospaced(QFont font);
QFont bold(QFont font);
// A font of the given point size at the reference 9-point desktop font, grown or shrunk with the desktop
// font like the styles above (the "system font of size …").
QFont sized(double pointSize);

} // namespace glimmerhold::TextStyle
