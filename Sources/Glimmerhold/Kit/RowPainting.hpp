// What every painted list row shares: the rounded surface card it stands on (inset from the list's sides,
// with a gap above and below), the shade of a pressed row, and the symbols and push buttons a row draws,
// drawn once and kept. The results rows, the Live Activity rows and the system findings use it.
#pragma once

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QString>

class QAbstractItemView;
class QEvent;
class QHelpEvent;
class QMouseEvent;
class QPainter;

namespace glimmerhold {

// A row's card: where it stands in the row's rectangle and how round it is.
struct RowCard {
    int insetX = 12; // from either side of the list
    int gap = 2;     // above and below
    qreal radius = 8;

    QRectF in(const QRect& row) const { return QRectF(row).adjusted(insetX, gap, -insetX, -gap); }
    void paint(QPainter& painter, const QRectF& card, bool pressed) const;
};

// The left-button press, release or double click that a delegate's editor event carries; null for any
// other event.
const QMouseEvent* leftButtonEvent(const QEvent* event);

// A delegate's answer to a tooltip event over a row: shows tip there, or hides any tooltip when it is empty.
void showRowToolTip(const QHelpEvent* event, QAbstractItemView* view, const QRect& row, const QString& tip);

class RowPixmaps {
public:
    // The size a push button with this label (and symbol, when named) takes in the application's style.
    static QSize buttonSize(const QString& label, const QString& symbolName = {});

    const QPixmap& symbol(const QString& name, const QColor& color, int side, qreal ratio) const;
    // A push button of the application's style and palette, up or pressed.
    const QPixmap& button(const QString& label, const QString& symbolName, QSize size, bool sunken,
                          qreal ratio) const;

private:
    mutable QHash<QString, QPixmap> pixmaps_;
};

} // namespace glimmerhold
