#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <cstdlib>

// Runs the window's tests offscreen, also when CTest discovers them at build time without a display.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               {QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei")});
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
