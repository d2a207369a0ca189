// The shield badge: a status-coloured shield with a breathing halo, a turning ring while scanning and a
// glyph, 1.2 × its size square. Its animations start when it is first shown and pause while it is hidden.
#pragma once

#include "Glimmerhold/Model/ProtectionStatus.hpp"

#include <QImage>
#include <QWidget>

class QVariantAnimation;

namespace glimmerhold {

class ShieldView final : public QWidget {
    Q_OBJECT
public:
    ShieldView(ProtectionStatus status, double size, QWidget* parent = nullptr);

    const ProtectionStatus& status() const { return status_; }
    void setStatus(const ProtectionStatus& status);
    double size() const { return size_; }

    // "Scanning in progress.", "Protected. No threats found." or "<n> threat(s) found.".
    static QString accessibilityText(const ProtectionStatus& status);
    // The glyph's symbol name for a status.
    static QString glyphSymbol(const ProtectionStatus& status);

    bool ringVisible() const { return status_.kind == ProtectionStatus::Kind::scanning; }
    QRectF haloRect() const; // before scaling
    QRectF bodyRect() const;
    QRectF ringRect() const;
    double glyphPointSize() const { return 0.34 * size_; }
    // The breathing halo's side now, in whole pixels.
    int haloSide() const;
    QVariantAnimation* pulseAnimation() const { return pulse_; }
    QVariantAnimation* sweepAnimation() const { return sweep_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const QImage& halo();
    enum class Layer { body, glyph };
    const QImage& layer(Layer which);

    ProtectionStatus status_;
    double size_;
    double pulseScale_ = 0.98;
    double sweepDegrees_ = 0;
    bool started_ = false;
    QVariantAnimation* pulse_;
    QVariantAnimation* sweep_;
    QImage halo_;
    QRgb haloColor_ = 0;
    QImage bodyLayer_;
    QImage glyphLayer_;
    ProtectionStatus layerStatus_;
};

} // namespace glimmerhold
