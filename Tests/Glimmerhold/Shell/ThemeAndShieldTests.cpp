/*
 * Checks the shield badge and the theme it takes its colours from: the outline's geometry, the
 * badge's measures, texts and ring, its animations and repaints, and the dark palette. The badges
 * are made on the stack with no model behind them, and are read through their accessors or from a
 * grabbed picture. Animations are moved by setting their current time, so no test waits for a
 * clock. The motion switch and the application's palette belong to the whole process, so the tests
 * that change them set them back at their end.
 */
#include "Glimmerhold/Kit/Motion.hpp"
#include "Glimmerhold/Kit/ShieldView.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QApplication>
#include <QStyle>
#include <QVariantAnimation>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>

namespace glimmerhold::testing {
namespace {

using Kind = ProtectionStatus::Kind;

std::vector<QPointF> corners(const QPainterPath& path) {
    // The points the outline passes through: move and line ends, and the end of each curve.
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto element = path.elementAt(i);
        // A cubic curve is stored as three elements: its first control point as CurveToElement,
        // then the second control point and the end point as two data elements. The end is thus
        // the data element with no other data element after it. The count is compared first, so
        // elementAt is never asked beyond the last element.
        const bool curveEnd =
            element.type == QPainterPath::CurveToDataElement &&
            (i + 1 == path.elementCount() || path.elementAt(i + 1).type != QPainterPath::CurveToDataElement);
        if (element.isMoveTo() || element.isLineTo() || curveEnd) points.emplace_back(element.x, element.y);
    }
    return points;
}

TEST(ShieldShape, OutlinePassesThroughItsCornersAndIsClosedInAnyRectangle) {
    struct Case {
        QRectF rect;
        std::vector<QPointF> expected;
    };
    // Seven points for six corners: a closed outline comes back to its start. The side corners lie
    // at 16 % and 55 % of the height, so for the second rectangle 20 + 0.16 * 50 = 28 and 20 +
    // 0.55 * 50 = 47.5.
    const std::vector<Case> cases = {
        {{0, 0, 100, 100}, {{50, 0}, {100, 16}, {100, 55}, {50, 100}, {0, 55}, {0, 16}, {50, 0}}},
        {{10, 20, 200, 50}, {{110, 20}, {210, 28}, {210, 47.5}, {110, 70}, {10, 47.5}, {10, 28}, {110, 20}}},
    };
    for (const auto& [rect, expected] : cases) {
        const QPainterPath path = Theme::shieldPath(rect);
        const auto points = corners(path);
        ASSERT_EQ(points.size(), expected.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(points[i].x(), expected[i].x(), 1e-9) << i;
            EXPECT_NEAR(points[i].y(), expected[i].y(), 1e-9) << i;
        }
        // The bottom curves bulge outward: the point at 90 % height near the sides lies inside.
        EXPECT_TRUE(path.contains(rect.topLeft() + QPointF(0.2 * rect.width(), 0.8 * rect.height())));
        // In the first rectangle the point tested above is (20, 80). A straight edge from (0, 55)
        // to (50, 100) would pass x = 20 at y = 73 and leave that point outside, so only a bulging
        // curve takes it in. This one, (2, 95), is too near the corner even for the curve.
        EXPECT_FALSE(path.contains(rect.topLeft() + QPointF(0.02 * rect.width(), 0.95 * rect.height())));
        // Both rectangles are widened to whole pixels, so a rounding error in the path's bounds
        // does not fail the check.
        EXPECT_TRUE(path.boundingRect().toAlignedRect().contains(rect.toAlignedRect()));
    }
}

TEST(ShieldView, KeepsItsLayoutSizeAndPartProportions) {
    ShieldView shield({Kind::protectedClean, 0}, 150);
    // This size() is the badge's own measure, a number and not the QSize of the widget, which is
    // 180 by 180.
    EXPECT_EQ(shield.size(), 150);
    EXPECT_EQ(shield.sizeHint(), QSize(180, 180));
    // Least and greatest size equal the hint, so a layout can neither stretch nor squeeze the
    // badge.
    EXPECT_EQ(shield.minimumSize(), QSize(180, 180));
    EXPECT_EQ(shield.maximumSize(), QSize(180, 180));
    // The measures are fixed shares of 150: 1.15 for the halo, 0.62 for the ring, 0.34 for the
    // glyph, and 1.2 for the widget. The halo's 172.5 times the pulse's largest value, 1.04, is
    // 179.4 and still fits into 180.
    EXPECT_DOUBLE_EQ(shield.haloRect().width(), 172.5);
    EXPECT_DOUBLE_EQ(shield.bodyRect().width(), 150);
    EXPECT_DOUBLE_EQ(shield.ringRect().width(), 93);
    EXPECT_DOUBLE_EQ(shield.glyphPointSize(), 51);
    EXPECT_EQ(shield.ringRect().center(), QRectF(0, 0, 180, 180).center());
}

TEST(ShieldView, NamesTheStatusDrawsTheRingOnlyWhileScanningAndColoursIt) {
    struct Case {
        ProtectionStatus status;
        QString label;
        QString glyph;
        bool ring;
        QColor colour;
    };
    // The kind decides the colour and the glyph, not the count: threatsFound with 0 is still drawn
    // as danger. Only a count of 1 takes the singular.
    const std::vector<Case> cases = {
        {{Kind::threatsFound, 1}, "1 threat found.", "exclamationmark", false, Theme::danger()},
        {{Kind::threatsFound, 3}, "3 threats found.", "exclamationmark", false, Theme::danger()},
        {{Kind::threatsFound, 0}, "0 threats found.", "exclamationmark", false, Theme::danger()},
        {{Kind::protectedClean, 0}, "Protected. No threats found.", "checkmark", false, Theme::safe()},
        {{Kind::scanning, 0}, "Scanning in progress.", "magnifyingglass", true, Theme::accent()},
    };
    for (const auto& c : cases) {
        // Each case starts from the clean status, so the other kinds show only if setStatus brings
        // the name and the ring up to date.
        ShieldView shield({Kind::protectedClean, 0}, 150);
        shield.setStatus(c.status);
        EXPECT_EQ(shield.accessibleName(), c.label);
        EXPECT_EQ(ShieldView::glyphSymbol(c.status), c.glyph);
        EXPECT_EQ(shield.ringVisible(), c.ring) << c.label.toStdString();
        EXPECT_EQ(Theme::color(c.status), c.colour);
    }
}

TEST(ShieldView, AnimationsRunForeverFromFirstShowAndPauseWhileHidden) {
    // The test program switches motion off for all tests, so it is switched on here before the
    // badge is made.
    Motion::setEnabled(true);
    ShieldView shield({Kind::threatsFound, 2}, 150);
    auto* pulse = shield.pulseAnimation();
    auto* sweep = shield.sweepAnimation();
    EXPECT_EQ(pulse->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(pulse->duration(), 1600);
    EXPECT_EQ(pulse->easingCurve().type(), QEasingCurve::InOutQuad);
    EXPECT_EQ(pulse->startValue().toDouble(), 0.98);
    EXPECT_EQ(pulse->endValue().toDouble(), 1.04);
    EXPECT_EQ(sweep->duration(), 1100);
    EXPECT_EQ(sweep->easingCurve().type(), QEasingCurve::Linear);
    // In Qt a loop count of -1 means without end. A linear turn that ends at 360 degrees meets its
    // start again without a visible jump.
    EXPECT_EQ(sweep->loopCount(), -1);
    EXPECT_EQ(sweep->endValue().toDouble(), 360.0);

    shield.show();
    EXPECT_EQ(pulse->state(), QAbstractAnimation::Running); // the halo breathes whatever the status
    EXPECT_EQ(sweep->state(), QAbstractAnimation::Running);
    // At the end of one way the halo turns back and goes on.
    const auto direction = pulse->direction();
    // Stands for a whole breath of 1600 ms going by. The way back is the same animation with its
    // direction reversed, so the halo does not jump from 1.04 to 0.98.
    pulse->setCurrentTime(pulse->duration());
    EXPECT_NE(pulse->direction(), direction);
    EXPECT_EQ(pulse->state(), QAbstractAnimation::Running);

    // Paused and not stopped, so the next show goes on from where the animations were.
    shield.hide();
    EXPECT_EQ(pulse->state(), QAbstractAnimation::Paused);
    EXPECT_EQ(sweep->state(), QAbstractAnimation::Paused);
    shield.show();
    EXPECT_EQ(pulse->state(), QAbstractAnimation::Running);
    EXPECT_EQ(sweep->state(), QAbstractAnimation::Running);
    Motion::setEnabled(false);
}

// The badge keeps its still parts between frames: a new status must still be drawn in its own colour, and
// the breathing halo repaints only when its drawn size changes.
TEST(ShieldView, DrawsEachNewStatusAndRepaintsOnlyWhenTheHaloChangesSize) {
    ShieldView shield({Kind::protectedClean, 0}, 150);
    const auto bodyColourAtCentreLeft = [&] {
        // grab() draws the widget even though it has not been shown. The point read lies a fifth
        // of the way into the body, beside the glyph in the middle.
        const QImage image = shield.grab().toImage();
        const QRectF body = shield.bodyRect();
        return image.pixelColor(QPoint(qRound(body.left() + body.width() * 0.2), qRound(body.center().y())));
    };
    // The body is filled with a gradient, so a single pixel only comes near the status colour;
    // each channel may differ by less than 60.
    const auto nearlyEqual = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60 &&
               std::abs(a.blue() - b.blue()) < 60;
    };
    EXPECT_TRUE(nearlyEqual(bodyColourAtCentreLeft(), Theme::safe()))
        << bodyColourAtCentreLeft().name().toStdString();
    // The picture taken before has already filled the kept parts, so a badge that went on using
    // them would still show the safe colour here.
    shield.setStatus({Kind::threatsFound, 1});
    EXPECT_TRUE(nearlyEqual(bodyColourAtCentreLeft(), Theme::danger()))
        << bodyColourAtCentreLeft().name().toStdString();

    struct PaintCounter final : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            // One repaint can be seen twice, as the update request and as the paint, which is why
            // the limit below allows two events for each change of size. Returning false lets the
            // event go on to the badge.
            if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint) ++paints;
            return false;
        }
        int paints = 0;
    } counter;
    auto* pulse = shield.pulseAnimation();
    shield.show();
    std::set<int> sides;
    for (int step = 0; step <= 1600; step += 4) { // 400 frames over one breath
        pulse->setCurrentTime(step);
        sides.insert(shield.haloSide());
    }
    // Installed after the first pass, which only gathers the sizes; what show() and that pass left
    // waiting is covered by the extra 2 in the limit.
    shield.installEventFilter(&counter);
    int changes = 0;
    int side = shield.haloSide();
    for (int step = 1600; step >= 0; step -= 4) {
        pulse->setCurrentTime(step);
        if (shield.haloSide() != side) ++changes;
        side = shield.haloSide();
        // Events are handled after every step, because Qt would otherwise merge the waiting
        // updates into one and the count would say nothing about single frames.
        QCoreApplication::processEvents();
    }
    EXPECT_GE(sides.size(), 8u) << "the halo breathes by whole pixels";
    // With 10 changes of size, for example, at most 22 events may be seen, while a repaint in each
    // of the 401 steps would give far more.
    EXPECT_LE(counter.paints, 2 * changes + 2) << "one repaint per change of size, not per frame";
}

TEST(Theme, StatusGradientsAndTheDarkAppearanceUnderALightDesktop) {
    const QRectF rect(0, 0, 10, 10);
    const auto scanning = Theme::gradient({Kind::scanning, 0}, rect);
    EXPECT_EQ(scanning.stops().front().second, Theme::accent());
    EXPECT_EQ(scanning.stops().back().second, Theme::warning());
    EXPECT_EQ(scanning.finalStop().x(), scanning.start().x()); // top to bottom
    EXPECT_EQ(Theme::gradient({Kind::protectedClean, 0}, rect).stops(), Theme::safeGradient(rect).stops());
    EXPECT_EQ(Theme::gradient({Kind::threatsFound, 4}, rect).stops(), Theme::dangerGradient(rect).stops());
    EXPECT_EQ(Theme::background(), QColor::fromRgbF(0.07, 0.09, 0.13));

    auto& application = *qApp;
    const QPalette before = application.palette();
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    // Stands for a desktop with light colours and must come before the dark appearance, which has
    // to win over it.
    application.setPalette(light);
    Theme::applyDarkAppearance(application);
    // Made after the change, so it takes its colours from the application's new palette.
    QWidget widget;
    EXPECT_EQ(widget.palette().color(QPalette::Window), Theme::background());
    EXPECT_EQ(widget.palette().color(QPalette::WindowText), Theme::textPrimary());
    EXPECT_EQ(application.style()->name().toLower(), "fusion");
    application.setPalette(before);
}

} // namespace
} // namespace glimmerhold::testing
