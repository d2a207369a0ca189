// The sidebar's footer: a dot in the colour of the last scan's outcome and the model's status line, at
// most two lines, the second ending in "…" when the text is longer.
#pragma once

#include "Glimmerhold/Kit/PaintedText.hpp"
#include "Glimmerhold/Model/AppModel.hpp"

#include <QWidget>

namespace glimmerhold {

// Text drawn in at most maxLines lines of the widget's width; the last line elided.
class ElidedLabel final : public PaintedText {
    Q_OBJECT
public:
    explicit ElidedLabel(int maxLines, QWidget* parent = nullptr);
    // The lines as drawn at the current width.
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesFor(int width) const;

    int maxLines_;
};

class StatusFooter final : public QWidget {
    Q_OBJECT
public:
    explicit StatusFooter(AppModel& model, QWidget* parent = nullptr);

    // Accent while scanning; safe with no last report or a clean one; danger when it found threats.
    static QColor dotColor(const AppModel& model);
    QColor shownDotColor() const { return dot_; }
    const ElidedLabel& label() const { return *label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AppModel& model_;
    ElidedLabel* label_;
    QColor dot_;
};

} // namespace glimmerhold
