/*
 * Holds the colours as fixed values and builds everything else from them: gradients, the colour of
 * a protection status and the widget palette. Each function computes its result afresh and keeps
 * no state, so changing one base colour carries through to the gradients, statuses and palette
 * roles that call it. Only applyDarkAppearance() acts on something outside, by setting the
 * application's style and palette.
 */
#include "Glimmerhold/Kit/Theme.hpp"

#include <QApplication>
#include <QStyleFactory>

namespace glimmerhold::Theme {

namespace {

QColor rgb(double red, double green, double blue) {
    return QColor::fromRgbF(red, green, blue);
}

QLinearGradient diagonal(const QRectF& rect, const QColor& from, const QColor& to) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    return gradient;
}

} // namespace

QColor background() {
    return rgb(0.07, 0.09, 0.13);
}
QColor surface() {
    return rgb(0.11, 0.14, 0.20);
}
QColor surfaceRaised() {
    return rgb(0.15, 0.19, 0.26);
}
QColor accent() {
    return rgb(1.0, 0.78, 0.16);
}
QColor safe() {
    return rgb(0.25, 0.80, 0.45);
}
QColor danger() {
    return rgb(0.95, 0.31, 0.31);
}
QColor warning() {
    return rgb(0.98, 0.66, 0.20);
}
QColor textPrimary() {
    return Qt::white;
}
QColor textSecondary() {
    // White at 65 percent opacity rather than a fixed grey, so it takes on some of the background
    // it is drawn over.
    return QColor::fromRgbF(1, 1, 1, 0.65);
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

QLinearGradient safeGradient(const QRectF& rect) {
    return diagonal(rect, safe(), rgb(0.16, 0.62, 0.40));
}
QLinearGradient dangerGradient(const QRectF& rect) {
    return diagonal(rect, danger(), rgb(0.75, 0.15, 0.20));
}

QLinearGradient chromeGradient(const QRectF& rect) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, surfaceRaised());
    gradient.setColorAt(1, surface());
    return gradient;
}

QLinearGradient gradient(const ProtectionStatus& status, const QRectF& rect) {
    switch (status.kind) {
    case ProtectionStatus::Kind::scanning: {
        QLinearGradient vertical(rect.topLeft(), rect.bottomLeft());
        vertical.setColorAt(0, accent());
        vertical.setColorAt(1, warning());
        return vertical;
    }
    case ProtectionStatus::Kind::protectedClean:
        return safeGradient(rect);
    case ProtectionStatus::Kind::threatsFound:
        return dangerGradient(rect);
    }
    // Reached only if kind holds a value outside the cases above. The green gradient is then the
    // fallback, matching the green that color() falls back to.
    return safeGradient(rect);
}

QColor color(const ProtectionStatus& status) {
    switch (status.kind) {
    case ProtectionStatus::Kind::scanning:
        return accent();
    case ProtectionStatus::Kind::protectedClean:
        return safe();
    case ProtectionStatus::Kind::threatsFound:
        return danger();
    }
    return safe();
}

QPalette palette() {
    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole role, const QColor& color) {
        // Writes the active, inactive and disabled groups together, so a role does not change its
        // colour when the window loses focus.
        palette.setColor(QPalette::All, role, color);
    };
    set(QPalette::Window, background());
    set(QPalette::WindowText, textPrimary());
    set(QPalette::Base, surface());
    set(QPalette::AlternateBase, surfaceRaised());
    set(QPalette::ToolTipBase, surfaceRaised());
    set(QPalette::ToolTipText, textPrimary());
    set(QPalette::PlaceholderText, textSecondary());
    set(QPalette::Text, textPrimary());
    set(QPalette::Button, surfaceRaised());
    set(QPalette::ButtonText, textPrimary());
    set(QPalette::BrightText, Qt::white);
    set(QPalette::Light, surfaceRaised().lighter(130));
    set(QPalette::Midlight, surfaceRaised());
    set(QPalette::Mid, surface());
    set(QPalette::Dark, background().darker(130));
    set(QPalette::Shadow, Qt::black);
    set(QPalette::Highlight, surfaceRaised().lighter(140));
    set(QPalette::HighlightedText, textPrimary());
    set(QPalette::Link, accent());
    set(QPalette::LinkVisited, warning());
    // These must follow the calls above, which also write the disabled group and would replace the
    // dimmer text colours if they ran later.
    palette.setColor(QPalette::Disabled, QPalette::Text, textSecondary());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, textSecondary());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, textSecondary());
    return palette;
}

void applyDarkAppearance(QApplication& application) {
    // The application takes ownership of the created style.
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    application.setPalette(palette());
}

QPainterPath shieldPath(const QRectF& rect) {
    // Every point is a fraction of the rect, so the shield stretches with it. For 100 by 100 at
    // the origin the outline runs from (50, 0) to the shoulder (100, 16), down to (100, 55) and
    // round to the tip (50, 100), then up the left side as a mirror image.
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    QPainterPath path;
    path.moveTo(x + 0.5 * w, y);
    path.lineTo(x + w, y + 0.16 * h);
    path.lineTo(x + w, y + 0.55 * h);
    path.quadTo(x + 0.92 * w, y + 0.9 * h, x + 0.5 * w, y + h);
    path.quadTo(x + 0.08 * w, y + 0.9 * h, x, y + 0.55 * h);
    path.lineTo(x, y + 0.16 * h);
    path.closeSubpath();
    return path;
}

} // namespace glimmerhold::Theme
