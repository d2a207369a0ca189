/*
 * Builds every style from the application's font as it is at the call, so a font fetched earlier
 * does not follow a later change of that font.
 */
#include "Glimmerhold/TextStyles.hpp"

#include <QFontDatabase>
#include <QGuiApplication>

namespace glimmerhold::TextStyle {

namespace {

QFont scaled(double factor, QFont::Weight weight = QFont::Normal) {
    QFont font = QGuiApplication::font();
    // Qt reports -1 here when the font was set in pixels; 10 points then stand in, which makes
    // caption2 8 points.
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(base * factor);
    font.setWeight(weight);
    return font;
}

} // namespace

QFont body() {
    return scaled(1.0);
}
QFont title() {
    return scaled(1.7);
}
QFont title2() {
    return scaled(1.3);
}
QFont title3() {
    return scaled(1.15);
}
QFont headline() {
    return scaled(1.0, QFont::Bold);
}
QFont callout() {
    return scaled(0.93);
}
QFont caption() {
    return scaled(0.85);
}
QFont caption2() {
    return scaled(0.8);
}

QFont monospaced(QFont font) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A system font may list no families; its single family name is then used. Size and weight
    // stay those of the font passed in.
    font.setFamilies(fixed.families().isEmpty() ? QStringList{fixed.family()} : fixed.families());
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

QFont bold(QFont font) {
    font.setWeight(QFont::Bold);
    return font;
}

QFont sized(double pointSize) {
    QFont font = QGuiApplication::font();
    font.setPointSizeF(pointSize);
    return font;
}

} // namespace glimmerhold::TextStyle
