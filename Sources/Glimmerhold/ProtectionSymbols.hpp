// The symbols of the dashboard, the real-time protection and settings screens and the update sheet
// ("bolt.fill", "checkmark.shield.fill", "arrow.down.circle", …), drawn on the 24 × 24 grid that
// Symbols::paint sets up.
#pragma once

#include <QColor>
#include <QString>

class QPainter;

namespace glimmerhold::ProtectionSymbols {

bool known(const QString& name);
// Draws the symbol on the painter's 24 × 24 grid; false (and nothing drawn) for a name not drawn here.
bool paint(QPainter& painter, const QString& name, const QColor& color);

} // namespace glimmerhold::ProtectionSymbols
