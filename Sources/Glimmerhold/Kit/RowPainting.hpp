// What every painted list row shares: the rounded surface card it stands on (inset from the list's sides,
// with a gap above and below), the shade of a pressed row, the symbols and push buttons a row draws, drawn
// once and kept, and the press a part of a row is under. The results rows, the Live Activity rows and the
// system findings use it.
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

// The part of a row that a left-button press went down on, kept until the release: the part is drawn
// pressed meanwhile, and a press and a release on the same row make a click.
template <typename Part>
class RowPress {
public:
    bool isDown(int row, Part part) const { return row_ == row && part_ == part; }
    // A press on part of row (Part::none: on nothing); whether it went down on a part.
    bool press(int row, Part part) {
        row_ = part == Part::none ? -1 : row;
        part_ = part;
        return part != Part::none;
    }
    // The release on part of row forgets the press. It gives the part the press went down on when the
    // release is on a part of the same row, Part::none otherwise.
    Part release(int row, Part part) {
        const Part pressed = row_ == row && part != Part::none ? part_ : Part::none;
        row_ = -1;
        part_ = Part::none;
        return pressed;
    }

private:
    int row_ = -1;
    Part part_ = Part::none;
};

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
