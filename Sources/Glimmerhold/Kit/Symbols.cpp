/*
 * Looks symbol names up in one shared registry and draws them into a rectangle, a pixmap or an
 * icon; icon builds on pixmap and pixmap on paint, so the fallback for unknown names holds in all
 * three.
 */
#include "Glimmerhold/Kit/Symbols.hpp"

#include "Glimmerhold/Kit/FindingSymbols.hpp"
#include "Glimmerhold/Kit/NavigationSymbols.hpp"
#include "Glimmerhold/Kit/ProtectionSymbols.hpp"
#include "Glimmerhold/Kit/StateSymbols.hpp"

#include <QPainter>

namespace glimmerhold::Symbols {

const Registry& registry() {
    // Built once, on the first call; if the constructor throws, the next call tries again.
    static const Registry symbols{navigationSymbols(), findingSymbols(), protectionSymbols(), stateSymbols()};
    return symbols;
}

bool known(const QString& name) {
    return registry().contains(name);
}

void paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    // A 48-pixel square gives a scale of 2; a rect that is not square stretches the symbol.
    painter.scale(rect.width() / 24.0, rect.height() / 24.0);
    if (const Painter draw = registry().find(name)) {
        draw(painter, color);
    } else {
        qWarning("unknown symbol \"%s\"", qPrintable(name));
        painter.setPen(QPen(color, 1.6));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(12, 12), 6, 6);
    }
    painter.restore();
}

QPixmap pixmap(const QString& name, const QColor& color, int side, qreal devicePixelRatio) {
    QPixmap result(QSize(side, side) * devicePixelRatio);
    // Set before painting so the painter works in logical units: side 16 at ratio 2 has 32 × 32
    // pixels but is drawn as 16 × 16.
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    paint(painter, name, QRectF(0, 0, side, side), color);
    return result;
}

QIcon icon(const QString& name, const QColor& color) {
    QIcon result;
    // The same drawing when selected or active: the style would otherwise tint it towards grey.
    for (int side : {16, 22, 24, 32, 48, 64})
        for (auto mode : {QIcon::Normal, QIcon::Active, QIcon::Selected})
            result.addPixmap(pixmap(name, color, side), mode);
    return result;
}

} // namespace glimmerhold::Symbols
