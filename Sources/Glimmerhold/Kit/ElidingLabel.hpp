// One line of text shortened to the width it is given, where its elide mode says: in the middle by
// default ("/home/u/…/setup.exe", so a long path keeps both its start and its file name), or at the end
// or the start. It keeps the whole text: text() and the name it gives assistive technology are the full
// text, shownText() is what is drawn, and a tooltip over a shortened text shows all of it.
#pragma once

#include "Glimmerhold/Kit/PaintedText.hpp"

namespace glimmerhold {

class ElidingLabel final : public PaintedText {
    Q_OBJECT
public:
    explicit ElidingLabel(const QString& text = {}, Qt::TextElideMode mode = Qt::ElideMiddle,
                          QWidget* parent = nullptr);
    explicit ElidingLabel(QWidget* parent)
        : ElidingLabel({}, Qt::ElideMiddle, parent) {}

    Qt::TextElideMode elideMode() const { return mode_; }
    // The text as drawn at the current width, on one line.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString oneLine() const;

    Qt::TextElideMode mode_;
};

} // namespace glimmerhold
