// The symbols of the scan, history and vault screens (states, scan kinds and file actions), drawn on the same
// 24 × 24 grid as the rest; Symbols reaches them through here.
#pragma once

#include <QColor>
#include <QString>

class QPainter;

namespace glimmerhold::Symbols::State {

bool known(const QString& name);
// Draws the symbol on the 24 × 24 grid the painter is scaled to; false for a name it does not know.
bool paint(QPainter& painter, const QString& name, const QColor& color);

} // namespace glimmerhold::Symbols::State
