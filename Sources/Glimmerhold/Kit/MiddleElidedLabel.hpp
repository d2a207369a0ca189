// One line of text shortened in its middle to the width it is given ("/home/u/…/setup.exe"), so a long
// path keeps both its start and its file name.
#pragma once

#include "Glimmerhold/Kit/PaintedText.hpp"

namespace glimmerhold {

class MiddleElidedLabel final : public PaintedText {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    // The text as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace glimmerhold
