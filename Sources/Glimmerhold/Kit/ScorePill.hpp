// The coloured badge of a score from 0 to 100 and its verdict: the number over the verdict word in
// capitals, white on a gentle gradient of the verdict's colour, 46 by 34. A flat button where a click on
// it means something (it is then focusable and has a tooltip); drawn straight by delegates in lists.
#pragma once

// moc cannot read the library's C++20 headers and needs none of them.
#ifndef Q_MOC_RUN
#include "AVCore/Model/Finding.hpp"
#endif

#include <QAbstractButton>

namespace glimmerhold {

class ScorePill final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr QSize size{46, 34};

    ScorePill(std::int64_t score, avcore::Verdict verdict, QWidget* parent = nullptr);

    std::int64_t score() const { return score_; }
    avcore::Verdict verdict() const { return verdict_; }
    void setScore(std::int64_t score, avcore::Verdict verdict);

    QSize sizeHint() const override { return size; }
    QSize minimumSizeHint() const override { return size; }

    // Draws the pill into rect (46 × 34 for the standard one).
    static void paint(QPainter& painter, const QRectF& rect, std::int64_t score, avcore::Verdict verdict);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t score_;
    avcore::Verdict verdict_;
};

} // namespace glimmerhold
