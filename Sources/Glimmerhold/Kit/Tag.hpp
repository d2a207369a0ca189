// A small coloured capsule holding one word or value (a threat class, a kind, a size): the text in the
// colour over a faint fill of the same colour. Drawn by the widget or, in lists, straight by a delegate.
#pragma once

#include "Glimmerhold/Kit/PaintedText.hpp"

namespace glimmerhold {

class Tag final : public PaintedText {
    Q_OBJECT
public:
    Tag(const QString& text, const QColor& color, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Caption2 at semibold weight.
    static QFont font();
    // The capsule's size around text: 7 left and right, 2 above and below.
    static QSizeF measure(const QString& text);
    // Draws the capsule with its top left at origin; gives its width.
    static qreal paint(QPainter& painter, const QPointF& origin, const QString& text, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace glimmerhold
