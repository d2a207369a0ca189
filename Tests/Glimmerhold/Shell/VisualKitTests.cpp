// The visual kit: one symbol registry that refuses a name drawn twice and knows every name the screens
// use, one text scale that makes every screen follow the desktop font, and one label that shortens a line.
#include "Glimmerhold/Kit/AppSection.hpp"
#include "Glimmerhold/Kit/ElidingLabel.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/ShieldView.hpp"
#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Screens/UpdateProgressView.hpp"
#include "Glimmerhold/Shell/ContentView.hpp"
#include "Glimmerhold/Shell/MainWindow.hpp"
#include "Glimmerhold/Shell/MenuBarView.hpp"
#include "Glimmerhold/Shell/RootView.hpp"
#include "ShellHarness.hpp"
#include "SymbolUseGuard.hpp"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

void drawNothing(QPainter&, const QColor&) {}
void drawSomethingElse(QPainter& painter, const QColor& color) {
    painter.fillRect(QRectF(0, 0, 24, 24), color);
}

TEST(SymbolRegistry, ANameHandedInTwiceIsRefusedWhereverTheTwoEntriesStand) {
    const Symbols::Entry first[] = {{"bolt.fill", drawNothing}, {"trash", drawNothing}};
    const Symbols::Entry second[] = {{"ant", drawNothing}, {"bolt.fill", drawSomethingElse}};
    const Symbols::Entry selfRepeating[] = {{"ant", drawNothing}, {"ant", drawNothing}};
    for (const auto& families : std::vector<std::vector<Symbols::Family>>{{first, second}, {selfRepeating}}) {
        try {
            if (families.size() == 2)
                Symbols::Registry registry{families[0], families[1]};
            else
                Symbols::Registry registry{families[0]};
            ADD_FAILURE() << "a repeated name was taken";
        } catch (const Symbols::RegistryError& error) {
            EXPECT_EQ(error.fault(), Symbols::RegistryFault::duplicateName);
        }
    }
    const Symbols::Registry distinct{first, std::span<const Symbols::Entry>(second, 1)};
    EXPECT_EQ(distinct.names(), (QStringList{"ant", "bolt.fill", "trash"}));
    EXPECT_EQ(distinct.find("trash"), &drawNothing);
    EXPECT_EQ(distinct.find("bolt"), nullptr);
}

TEST(SymbolRegistry, TheApplicationsFamiliesGoTogetherAndDrawEveryNameTheyList) {
    const QStringList names = Symbols::registry().names();
    // One of each family: the sidebar's, the findings', the protection screens' and the states'.
    for (const char* name : {"gearshape.fill", "trash", "sparkles", "lock.doc.fill"})
        EXPECT_TRUE(names.contains(QLatin1String(name))) << name;
    for (const QString& name : names) {
        // Each drawing puts ink on the grid; an unknown name would fall back to the small circle.
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        Symbols::paint(painter, name, QRectF(0, 0, 48, 48), Qt::white);
        painter.end();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0) ++inked;
        EXPECT_GT(inked, 40) << name.toStdString();
    }
    EXPECT_FALSE(Symbols::known("no.such.symbol"));
}

TEST(SymbolRegistry, EveryNameTheScreensChooseByStateIsKnown) {
    QStringList chosen;
    for (AppSection section : allSections)
        chosen << symbol(section);
    for (const ProtectionStatus& status : {ProtectionStatus{ProtectionStatus::Kind::threatsFound, 2},
                                           ProtectionStatus{ProtectionStatus::Kind::protectedClean, 0},
                                           ProtectionStatus{ProtectionStatus::Kind::scanning, 0}})
        chosen << MenuBarView::iconSymbol(status) << ShieldView::glyphSymbol(status);
    for (const QString& name : chosen)
        EXPECT_TRUE(Symbols::known(name)) << name.toStdString();
}

// Every label of every section, the splash aside, with the font it is drawn in.
std::vector<std::pair<QString, QFont>> labelFonts(double desktopPointSize) {
    const QFont desktop = QApplication::font();
    QFont asked = desktop;
    asked.setPointSizeF(desktopPointSize);
    QApplication::setFont(asked);
    std::vector<std::pair<QString, QFont>> fonts;
    {
        ShellHarness harness;
        auto& model = harness.started();
        MainWindow window(model, harness.extensions(), harness.platform);
        window.show();
        auto& content = *window.rootView()->content();
        for (AppSection section : allSections) {
            content.setSelection(section);
            QCoreApplication::processEvents();
            for (const QLabel* label : content.currentScreen()->findChildren<QLabel*>())
                if (!label->text().isEmpty()) fonts.emplace_back(label->text(), label->font());
        }
        model.definitions().setShowingUpdateSheet(true);
        QCoreApplication::processEvents();
        for (const QLabel* label : content.updateSheet()->findChildren<QLabel*>())
            if (!label->text().isEmpty()) fonts.emplace_back(label->text(), label->font());
    }
    QApplication::setFont(desktop);
    return fonts;
}

// The colour of a button's face, as drawn: left of its symbol, halfway down.
QColor faceColor(QWidget& button) {
    return button.grab().toImage().pixelColor(4, button.height() / 2);
}

double distance(const QColor& a, const QColor& b) {
    return std::abs(a.redF() - b.redF()) + std::abs(a.greenF() - b.greenF()) +
           std::abs(a.blueF() - b.blueF());
}

// A prominent button that cannot be pressed must not look like one that can: its face leaves the accent
// and its title the strong colour.
TEST(ProminentButton, DisabledLooksDisabled) {
    QWidget window;
    window.setPalette(Theme::palette());
    auto* button =
        ScreenKit::prominentButton(QStringLiteral("Open Binary…"), QStringLiteral("folder"), &window);
    button->resize(160, 32);
    window.resize(200, 60);
    window.show();
    const QColor enabledFace = faceColor(*button);
    EXPECT_LT(distance(enabledFace, Theme::accent()), 0.5);
    button->setEnabled(false);
    const QColor disabledFace = faceColor(*button);
    EXPECT_GT(distance(disabledFace, Theme::accent()), 1.0);
    const QPalette& palette = button->palette();
    EXPECT_NE(palette.color(QPalette::Disabled, QPalette::ButtonText),
              palette.color(QPalette::Active, QPalette::ButtonText));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::ButtonText), Theme::textSecondary());
}

TEST(TextScale, EveryScreenFollowsTheDesktopFont) {
    const auto normal = labelFonts(9);
    const auto larger = labelFonts(12);
    ASSERT_EQ(normal.size(), larger.size());
    ASSERT_GT(normal.size(), 40u);
    for (std::size_t index = 0; index < normal.size(); ++index) {
        const auto& [text, font] = normal[index];
        ASSERT_GT(font.pointSizeF(), 0) << text.toStdString() << " has a size of its own, in pixels";
        EXPECT_NEAR(larger[index].second.pointSizeF() / font.pointSizeF(), 12.0 / 9.0, 0.01)
            << text.toStdString();
    }
}

// A line too long for its width is shortened where the mode says, on one line, keeping the whole text for
// the tooltip and assistive technology; a line that fits is drawn whole and has no tooltip.
TEST(ElidingLabel, ShortensWhereItsModeSaysAndKeepsTheWholeText) {
    const QString full = QStringLiteral("/home/u/Downloads/") + QString(200, QLatin1Char('x')) +
                         QLatin1Char('\n') + QStringLiteral("setup.exe");
    const auto tipOver = [](ElidingLabel& label) {
        const QPoint at(10, label.height() / 2);
        QHelpEvent help(QEvent::ToolTip, at, label.mapToGlobal(at));
        QCoreApplication::sendEvent(&label, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // Wide enough for all of it: drawn whole, with nothing to tell in a tooltip.
    {
        QWidget window;
        auto* label = new ElidingLabel(QStringLiteral("setup.exe"), Qt::ElideMiddle, &window);
        label->setGeometry(0, 0, 200, label->sizeHint().height());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(label->shownText(), QStringLiteral("setup.exe"));
        EXPECT_EQ(tipOver(*label), QString());
    }
    struct Case {
        Qt::TextElideMode mode;
        bool keepsStart, keepsEnd;
    };
    for (const auto& c : {Case{Qt::ElideMiddle, true, true}, Case{Qt::ElideRight, true, false},
                          Case{Qt::ElideLeft, false, true}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        QWidget window;
        auto* label = new ElidingLabel(full, c.mode, &window);
        label->setGeometry(0, 0, 200, label->sizeHint().height());
        window.resize(220, 40);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QString shown = label->shownText();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), 200);
        EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
        EXPECT_TRUE(shown.contains(QStringLiteral("\u2026")));
        EXPECT_EQ(shown.startsWith(QStringLiteral("/home/u/")), c.keepsStart) << shown.toStdString();
        EXPECT_EQ(shown.endsWith(QStringLiteral("setup.exe")), c.keepsEnd) << shown.toStdString();
        EXPECT_EQ(label->text(), full);
        EXPECT_EQ(label->accessibleName(), full);
        EXPECT_EQ(label->sizeHint().height(), label->fontMetrics().height());
        EXPECT_EQ(tipOver(*label), full);
    }
}

} // namespace
} // namespace glimmerhold::testing
