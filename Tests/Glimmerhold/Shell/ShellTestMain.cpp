// Runs the window tests inside a QApplication on the offscreen platform, in American English, with the
// application's dark appearance.
#include "Glimmerhold/Kit/Motion.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    glimmerhold::Theme::applyDarkAppearance(application);
    // Animations jump to their ends unless a test asks for them.
    glimmerhold::Motion::setEnabled(false);
    return RUN_ALL_TESTS();
}
