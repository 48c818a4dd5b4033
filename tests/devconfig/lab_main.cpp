// The device configuration tests' program: builds the router lab before any
// thread exists (the namespace move applies to the calling thread only).

#include "tests/devconfig/router_lab.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

TRouterLab* gLab = nullptr;
QString gSkip;

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    TRouterLab lab;
    if (lab.Up(gSkip))
        gLab = &lab;
    QCoreApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (gLab != nullptr)
        lab.Down();
    return rc;
}
