/*
 * Draws named symbols in a given colour and renders them into pixmaps and icons. paint maps a 24 ×
 * 24 grid onto the target rectangle and picks a branch by name; names without a branch go to the
 * finding, state and protection tables in turn. icon builds on pixmap and pixmap on paint, so a
 * change to a branch shows in all three. Glyphs inside filled shapes are real holes, made either
 * by subtracting paths or by erasing on a separate layer.
 */
#include "Glimmerhold/Symbols.hpp"

#include "Glimmerhold/FindingSymbols.hpp"
#include "Glimmerhold/ProtectionSymbols.hpp"
#include "Glimmerhold/StateSymbols.hpp"
#include "Glimmerhold/SymbolDrawing.hpp"
#include "Glimmerhold/Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace glimmerhold::Symbols {

namespace {

// The names that paint's own branches draw, kept in step with them by hand. A branch whose name is
// missing here would still draw, but known would deny it unless another table lists it.
constexpr const char* names[] = {"shield.lefthalf.filled",
                                 "shield.lefthalf.filled.badge.checkmark",
                                 "exclamationmark.shield.fill",
                                 "magnifyingglass.circle.fill",
                                 "magnifyingglass",
                                 "cpu.fill",
                                 "scope",
                                 "lock.shield.fill",
                                 "bolt.shield.fill",
                                 "chart.bar.doc.horizontal.fill",
                                 "gearshape.fill",
                                 "checkmark",
                                 "exclamationmark"};

// Shapes are drawn on a 24 × 24 grid scaled into the target rectangle.
QRectF grid(double x, double y, double w, double h) {
    return {x, y, w, h};
}

QPainterPath magnifier(double cx, double cy, double radius) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), radius, radius);
    return path;
}

void strokeMagnifier(QPainter& painter, double cx, double cy, double radius, const QColor& color,
                     double width) {
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(magnifier(cx, cy, radius));
    // At 45° the rim lies about 0.707 of the radius away on each axis, so 0.72 starts the handle
    // on the stroked ring. With centre 10 and radius 6.5 it runs from 14.68 to 20.53 on both axes.
    const double d = radius * 0.72;
    painter.drawLine(QPointF(cx + d, cy + d), QPointF(cx + d + radius * 0.9, cy + d + radius * 0.9));
}

void checkmark(QPainter& painter, const QRectF& r, const QColor& color, double width) {
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    // The corners are fractions of r: for a box at (4, 6) sized 16 × 12 the stroke goes from (4,
    // 12.6) down to (10.08, 18) and up to (20, 6). The round pen reaches half its width beyond
    // them.
    path.moveTo(r.left(), r.top() + r.height() * 0.55);
    path.lineTo(r.left() + r.width() * 0.38, r.bottom());
    path.lineTo(r.right(), r.top());
    painter.drawPath(path);
}

void exclamation(QPainter& painter, const QRectF& r, const QColor& color, double width) {
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    // Only the centre of r matters horizontally; thickness comes from width. For a box from y 3 to
    // 21 and width 3.4, the stem runs from 3 to 14.16 and the dot sits at 19.3 with radius 2.04,
    // which leaves a gap between them.
    painter.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.top() + r.height() * 0.62));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(r.center().x(), r.bottom() - width * 0.5), width * 0.6, width * 0.6);
}

void gear(QPainter& painter, const QColor& color) {
    QPainterPath teeth;
    const QPointF c(12, 12);
    for (int i = 0; i < 8; ++i) {
        const double angle = i * M_PI / 4;
        QPainterPath tooth;
        // Built around the origin, pointing up. Its inner end at radius 5.5 lies within the body's
        // 7.6, so tooth and body overlap without a seam.
        tooth.addRoundedRect(QRectF(-2.2, -10.5, 4.4, 5), 1, 1);
        QTransform turn;
        // Qt applies the later call first: the tooth turns about the origin and is then moved to
        // the centre. At i = 2 its tip goes from (0, -10.5) to (10.5, 0) and lands at (22.5, 12).
        turn.translate(c.x(), c.y());
        turn.rotateRadians(angle);
        teeth.addPath(turn.map(tooth));
    }
    QPainterPath body;
    body.addEllipse(c, 7.6, 7.6);
    QPainterPath hole;
    hole.addEllipse(c, 3.2, 3.2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The shapes are united rather than added to one path, because the default odd-even fill would
    // leave their overlaps empty.
    painter.drawPath(teeth.united(body).subtracted(hole));
}

} // namespace

// Matches exactly and with case. paint does not depend on this check, since it has a fallback for
// unknown names.
bool known(const QString& name) {
    for (const char* candidate : names)
        if (name == QLatin1String(candidate)) return true;
    return knownFindingSymbol(name) || State::known(name) || ProtectionSymbols::known(name);
}

void paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color) {
    // The branches change pen, brush and transform freely; the restore at the end gives the
    // caller's state back, so a branch must not return early.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    // Pen widths scale along with the shapes: in a 48 × 48 rectangle a width of 1.6 becomes 3.2. A
    // rectangle that is not square stretches the symbol.
    painter.scale(rect.width() / 24.0, rect.height() / 24.0);
    const QRectF shield = grid(3.5, 1.5, 17, 21);
    const QPainterPath outline = Theme::shieldPath(shield);
    // Used only while erasing, where the drawn shape decides what is cleared and the colour does
    // not count.
    const QColor cut = QColor(0, 0, 0, 0);
    const auto filledShieldWith = [&](auto&& drawInside) {
        // The glyph inside is cut out of the filled shield, so it shows whatever lies beneath.
        SymbolDrawing::fillWithCut(painter, outline, color, drawInside);
    };
    if (name == QLatin1String("shield.lefthalf.filled") ||
        name == QLatin1String("shield.lefthalf.filled.badge.checkmark")) {
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The shield spans 3.5 to 20.5, so its middle is x = 12 and this rectangle keeps exactly
        // the left half.
        painter.drawPath(outline.intersected([&] {
            QPainterPath left;
            left.addRect(grid(0, 0, 12, 24));
            return left;
        }()));
        if (name.endsWith(QLatin1String("checkmark"))) {
            // A disc of radius 5.5 in the background colour lies under one of 4.5, leaving a ring
            // 1 wide that sets the badge off from the shield. The ring is painted, not cut out, so
            // it blends in only on the theme's background.
            painter.setBrush(Theme::background());
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QPointF(18.5, 18.5), 5.5, 5.5);
            painter.setBrush(color);
            painter.drawEllipse(QPointF(18.5, 18.5), 4.5, 4.5);
            checkmark(painter, grid(16.3, 16.6, 4.4, 3.6), Theme::background(), 1.4);
        }
    } else if (name == QLatin1String("exclamationmark.shield.fill")) {
        filledShieldWith([&](QPainter& inner) { exclamation(inner, grid(10.4, 6.5, 3.2, 11), cut, 2.6); });
    } else if (name == QLatin1String("lock.shield.fill")) {
        filledShieldWith([&](QPainter& inner) {
            // Black is arbitrary here: the painter is in clearing mode, so the shape is erased
            // whatever its colour.
            inner.setBrush(Qt::black);
            inner.drawRoundedRect(grid(8.5, 11, 7, 6), 1, 1);
            inner.setBrush(Qt::NoBrush);
            inner.setPen(QPen(Qt::black, 1.5));
            // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the
            // ellipse. It ends at 7.2 + 3.75 = 10.95, where the shackle meets the lock body's top
            // at 11.
            inner.drawArc(grid(9.6, 7.2, 4.8, 7.5), 0, 180 * 16);
        });
    } else if (name == QLatin1String("bolt.shield.fill")) {
        filledShieldWith([&](QPainter& inner) {
            QPainterPath bolt;
            bolt.moveTo(13.2, 5.5);
            bolt.lineTo(8.6, 13.2);
            bolt.lineTo(11.6, 13.2);
            bolt.lineTo(10.6, 18.8);
            bolt.lineTo(15.4, 10.8);
            bolt.lineTo(12.4, 10.8);
            bolt.closeSubpath();
            inner.setBrush(Qt::black);
            inner.drawPath(bolt);
        });
    } else if (name == QLatin1String("magnifyingglass.circle.fill")) {
        // Clearing directly on the target would also erase what lies beneath the symbol, so the
        // disc and its hole are made on a layer first. The scale of 4 fits the 24-unit grid to 96
        // pixels; larger targets enlarge that image.
        QImage layer(96, 96, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter inner(&layer);
        inner.setRenderHint(QPainter::Antialiasing);
        inner.scale(4, 4);
        inner.setPen(Qt::NoPen);
        inner.setBrush(color);
        inner.drawEllipse(grid(1.5, 1.5, 21, 21));
        inner.setCompositionMode(QPainter::CompositionMode_Clear);
        // strokeMagnifier sets its own pen and an empty brush, so only the ring and handle are
        // erased and the lens stays filled.
        strokeMagnifier(inner, 10.6, 10.6, 4.2, Qt::black, 2.0);
        inner.end();
        painter.drawImage(QRectF(0, 0, 24, 24), layer);
    } else if (name == QLatin1String("magnifyingglass")) {
        strokeMagnifier(painter, 10, 10, 6.5, color, 2.6);
    } else if (name == QLatin1String("cpu.fill")) {
        painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 3; ++i) {
            // Pins sit at 8, 12 and 16 on each side and end at 5 or 19, right at the chip's edges.
            const double at = 8 + i * 4;
            painter.drawLine(QPointF(at, 2), QPointF(at, 5));
            painter.drawLine(QPointF(at, 19), QPointF(at, 22));
            painter.drawLine(QPointF(2, at), QPointF(5, at));
            painter.drawLine(QPointF(19, at), QPointF(22, at));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath chip;
        chip.addRoundedRect(grid(5, 5, 14, 14), 2.5, 2.5);
        QPainterPath core;
        core.addRoundedRect(grid(9, 9, 6, 6), 1, 1);
        painter.drawPath(chip.subtracted(core));
    } else if (name == QLatin1String("scope")) {
        painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(12, 12), 8, 8);
        // Each hair crosses the ring, whose radius is 8, and stops 5 units from the centre, which
        // leaves room around the dot.
        painter.drawLine(QPointF(12, 1.5), QPointF(12, 7));
        painter.drawLine(QPointF(12, 17), QPointF(12, 22.5));
        painter.drawLine(QPointF(1.5, 12), QPointF(7, 12));
        painter.drawLine(QPointF(17, 12), QPointF(22.5, 12));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 12), 1.8, 1.8);
    } else if (name == QLatin1String("chart.bar.doc.horizontal.fill")) {
        QImage layer(96, 96, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter inner(&layer);
        inner.setRenderHint(QPainter::Antialiasing);
        inner.scale(4, 4);
        inner.setPen(Qt::NoPen);
        inner.setBrush(color);
        inner.drawRoundedRect(grid(4, 2, 16, 20), 2.5, 2.5);
        inner.setCompositionMode(QPainter::CompositionMode_Clear);
        // Three text bars of unequal length are erased from the page, each 4.3 below the one
        // before.
        inner.setBrush(Qt::black);
        inner.drawRoundedRect(grid(7, 6.5, 9, 2.4), 1, 1);
        inner.drawRoundedRect(grid(7, 10.8, 6, 2.4), 1, 1);
        inner.drawRoundedRect(grid(7, 15.1, 10, 2.4), 1, 1);
        inner.end();
        painter.drawImage(QRectF(0, 0, 24, 24), layer);
    } else if (name == QLatin1String("gearshape.fill")) {
        gear(painter, color);
    } else if (name == QLatin1String("checkmark")) {
        checkmark(painter, grid(4, 6, 16, 12), color, 3.0);
    } else if (name == QLatin1String("exclamationmark")) {
        exclamation(painter, grid(10, 3, 4, 18), color, 3.4);
    } else if (!paintFindingSymbol(painter, name, color) && !State::paint(painter, name, color) &&
               !ProtectionSymbols::paint(painter, name, color)) {
        // Reached when none of the tables drew the name: a plain ring stands in, so an unknown
        // symbol stays visible.
        painter.setPen(QPen(color, 1.6));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(12, 12), 6, 6);
    }
    painter.restore();
}

QPixmap pixmap(const QString& name, const QColor& color, int side, qreal devicePixelRatio) {
    // The backing store is sized in device pixels while drawing uses logical ones: side 16 at
    // ratio 2 gives 32 × 32 pixels, still painted as 0 to 16.
    QPixmap result(QSize(side, side) * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, so it is cleared before painting.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    paint(painter, name, QRectF(0, 0, side, side), color);
    return result;
}

// Makes 18 pixmaps, six sizes in three modes. Their colour is fixed here, so a changed colour
// needs a new icon; the disabled look is left to Qt.
QIcon icon(const QString& name, const QColor& color) {
    QIcon result;
    // The same drawing when selected or active: the style would otherwise tint it towards grey.
    for (int side : {16, 22, 24, 32, 48, 64})
        for (auto mode : {QIcon::Normal, QIcon::Active, QIcon::Selected})
            result.addPixmap(pixmap(name, color, side), mode);
    return result;
}

} // namespace glimmerhold::Symbols
