// The small icons the screens name by symbol ("shield.lefthalf.filled", "gearshape.fill", …), drawn as
// vector shapes in one colour so they stay sharp at any size and follow the palette.
#pragma once

#include "Glimmerhold/Kit/SymbolRegistry.hpp"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace glimmerhold::Symbols {

// Every symbol of every family, gathered at first use; throws RegistryError when two families draw one
// name, so the program builds it at start-up.
const Registry& registry();
// Whether name is one of the symbols drawn here.
bool known(const QString& name);
// Draws the symbol into rect; an unknown name draws a small circle.
void paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);
QPixmap pixmap(const QString& name, const QColor& color, int side, qreal devicePixelRatio = 1.0);
QIcon icon(const QString& name, const QColor& color);

} // namespace glimmerhold::Symbols
