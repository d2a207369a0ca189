// The fixed palette every screen draws with, the shield outline, and how a protection status is coloured.
// The window is always dark: the application's style and palette come from here, whatever the desktop's.
#pragma once

#include "Glimmerhold/Model/ProtectionStatus.hpp"

#include <QColor>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>

class QApplication;

namespace glimmerhold::Theme {

QColor background();
QColor surface();
QColor surfaceRaised();
QColor accent();
QColor safe();
QColor danger();
QColor warning();
QColor textPrimary();
QColor textSecondary();
// The colour with its opacity set to alpha (0 to 1).
QColor withAlpha(QColor color, double alpha);

// Gradients spanning rect: top-leading to bottom-trailing (safe, danger) or top to bottom (chrome).
QLinearGradient safeGradient(const QRectF& rect);
QLinearGradient dangerGradient(const QRectF& rect);
QLinearGradient chromeGradient(const QRectF& rect);

// Scanning: accent then warning, top to bottom; clean: the safe gradient; threats: the danger gradient.
QLinearGradient gradient(const ProtectionStatus& status, const QRectF& rect);
// Scanning: accent; clean: safe; threats: danger.
QColor color(const ProtectionStatus& status);

// The dark palette of every widget.
QPalette palette();
// Fusion style and the dark palette on the whole application.
void applyDarkAppearance(QApplication& application);

// The outline of a shield in rect: top point, shoulders, sides and a curved tip, closed.
QPainterPath shieldPath(const QRectF& rect);

} // namespace glimmerhold::Theme
