// The symbols of the findings and inspection screens (a ladybug, a trash can, warning triangles, …),
// drawn on the same 24 × 24 grid as the sidebar's.
#pragma once

#include <QColor>
#include <QString>

class QPainter;

namespace glimmerhold::Symbols {

bool knownFindingSymbol(const QString& name);
// Draws the symbol on the 24 × 24 grid the painter is set to; false when the name is not one of these.
bool paintFindingSymbol(QPainter& painter, const QString& name, const QColor& color);

} // namespace glimmerhold::Symbols
