// An endless spinning arc: the sign that something is under way (the splash, a running scan). It spins
// only while shown and while motion is on.
#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace glimmerhold {

class BusyIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(const QColor& color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor color_;
    QVariantAnimation* spin_;
    double angle_ = 0;
};

} // namespace glimmerhold
