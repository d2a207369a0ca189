/*
 * Builds each style from the application's current font, read anew at every call, by multiplying
 * its point size and setting a weight; the family carries over. monospaced() and bold() change a
 * copy of the font they are given, so they can be put around any style.
 */
#include "Glimmerhold/Kit/TextStyles.hpp"

#include <QFontDatabase>
#include <QGuiApplication>

namespace glimmerhold::TextStyle {

namespace {

// The desktop font size the fixed sizes given to sized() are meant for.
constexpr double referencePointSize = 9.0;

double desktopPointSize() {
    const double size = QGuiApplication::font().pointSizeF();
    // A font set in pixels reports a point size of -1; 10 then stands in, so the factors still
    // give a usable size.
    return size > 0 ? size : 10.0;
}

QFont scaled(double factor, QFont::Weight weight = QFont::Normal) {
    QFont font = QGuiApplication::font();
    font.setPointSizeF(desktopPointSize() * factor);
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
QFont subheadline() {
    return scaled(0.9);
}
QFont caption() {
    return scaled(0.85);
}
QFont caption2() {
    return scaled(0.8);
}

QFont monospaced(QFont font) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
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
    // With a 12-point desktop font, sized(18) gives 12 * 18 / 9 = 24 points.
    return scaled(pointSize / referencePointSize);
}

} // namespace glimmerhold::TextStyle
