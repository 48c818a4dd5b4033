// The device configuration tests' program: builds the router lab before any
// thread exists (the namespace move applies to the calling thread only).

#include "tests/devconfig/router_lab.h"

#include <gtest/gtest.h>

#ifdef DV_DEVCONFIG_GUI_TEST
#include <QApplication>
using TTestApplication = QApplication;
#else
#include <QCoreApplication>
using TTestApplication = QCoreApplication;
#endif

TRouterLab* gLab = nullptr;
QString gSkip;

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    TRouterLab lab;
    if (lab.Up(gSkip))
        gLab = &lab;
    TTestApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (gLab != nullptr)
        lab.Down();
    return rc;
}
