// Build-time tool: writes the application's icon, the shield in the safe gradient with its faint white
// outline, into the folder given as "com.castovane.app.svg" and as a 256 by 256 "com.castovane.app.png".
// Both come from the one outline and gradient the application draws its shield with, so they cannot
// drift apart. It draws offscreen and needs no display.
//
// Usage: make-app-icon <folder>

#include "Glimmerhold/Kit/Theme.hpp"
#include "tools/CommandLine.hpp"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QTextStream>
#include <cstdio>

namespace {

using namespace glimmerhold;

constexpr int iconSide = 256;
constexpr double outlineWidth = 3.0;
constexpr double outlineOpacity = 0.25;
const QString iconName = QStringLiteral("com.castovane.app");

// The shield's square, with room around it so the outline stays inside the picture.
QRectF shieldRect() {
    const double margin = 20;
    return {margin, margin, iconSide - 2 * margin, iconSide - 2 * margin};
}

QString number(double value) {
    return QString::number(value, 'f', 3);
}

// The outline as SVG path data: the outline's own moves, lines and curves (its quadratic curves are kept
// as the cubic ones they are stored as).
QString svgPathData(const QPainterPath& path) {
    QString data;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        switch (element.type) {
        case QPainterPath::MoveToElement:
            data += QStringLiteral("M%1 %2 ").arg(number(element.x), number(element.y));
            break;
        case QPainterPath::LineToElement:
            data += QStringLiteral("L%1 %2 ").arg(number(element.x), number(element.y));
            break;
        case QPainterPath::CurveToElement: {
            const QPainterPath::Element second = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            data += QStringLiteral("C%1 %2 %3 %4 %5 %6 ")
                        .arg(number(element.x), number(element.y), number(second.x), number(second.y),
                             number(end.x), number(end.y));
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    return data + QStringLiteral("Z");
}

QString svgIcon() {
    const QRectF rect = shieldRect();
    const QLinearGradient gradient = Theme::safeGradient(rect);
    QString svg;
    QTextStream out(&svg);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << iconSide << "\" height=\"" << iconSide
        << "\" viewBox=\"0 0 " << iconSide << ' ' << iconSide << "\">\n"
        << "  <defs>\n"
        << "    <linearGradient id=\"safe\" gradientUnits=\"userSpaceOnUse\" x1=\""
        << number(gradient.start().x()) << "\" y1=\"" << number(gradient.start().y()) << "\" x2=\""
        << number(gradient.finalStop().x()) << "\" y2=\"" << number(gradient.finalStop().y()) << "\">\n";
    for (const auto& [position, colour] : gradient.stops())
        out << "      <stop offset=\"" << number(position) << "\" stop-color=\"" << colour.name() << "\"/>\n";
    out << "    </linearGradient>\n"
        << "  </defs>\n"
        << "  <path d=\"" << svgPathData(Theme::shieldPath(rect))
        << "\" fill=\"url(#safe)\" stroke=\"#ffffff\""
        << " stroke-opacity=\"" << number(outlineOpacity) << "\" stroke-width=\"" << number(outlineWidth)
        << "\" stroke-linejoin=\"miter\" stroke-miterlimit=\"10\"/>\n"
        << "</svg>\n";
    return svg;
}

QImage pngIcon() {
    QImage image(iconSide, iconSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect = shieldRect();
    const QPainterPath shield = Theme::shieldPath(rect);
    painter.fillPath(shield, Theme::safeGradient(rect));
    QPen outline(QColor::fromRgbF(1, 1, 1, outlineOpacity), outlineWidth, Qt::SolidLine, Qt::FlatCap,
                 Qt::MiterJoin);
    outline.setMiterLimit(10);
    painter.strokePath(shield, outline);
    painter.end();
    return image;
}

bool writeText(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.toUtf8());
    return file.commit();
}

bool writeImage(const QString& path, const QImage& image) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    return image.save(&file, "PNG") && file.commit();
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder;
    castovane::tools::CommandLine commandLine("make-app-icon", "make-app-icon <folder>");
    commandLine.argument("folder", folder);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    if (folder.empty()) {
        std::fprintf(stderr, "make-app-icon: the folder is missing\n");
        return 2;
    }

    // Drawing needs no screen: the offscreen platform serves any build machine.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    const QString target = QString::fromStdString(folder.string());
    if (!QDir().mkpath(target)) {
        std::fprintf(stderr, "make-app-icon: cannot create %s\n", qPrintable(target));
        return 1;
    }
    const QString svgPath = QDir(target).filePath(iconName + QStringLiteral(".svg"));
    const QString pngPath = QDir(target).filePath(iconName + QStringLiteral(".png"));
    if (!writeText(svgPath, svgIcon())) {
        std::fprintf(stderr, "make-app-icon: cannot write %s\n", qPrintable(svgPath));
        return 1;
    }
    if (!writeImage(pngPath, pngIcon())) {
        std::fprintf(stderr, "make-app-icon: cannot write %s\n", qPrintable(pngPath));
        return 1;
    }
    return 0;
}
