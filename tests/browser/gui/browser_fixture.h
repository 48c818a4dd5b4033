#pragma once
// A portal browser in a shown view, with its host and data folder in a
// temporary folder: the set-up the offscreen browser tests share. Host is the
// recording fake, or a host whose dialogs are real windows.

#include "client/browser/gui/portal_browser.h"
#include "tests/browser/gui/gui_app.h"

#include <QTemporaryDir>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>

template <class Host> class PortalBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        host.dataFolder = dir.path();
        host.programFolder = dir.path();
        browser = std::make_unique<TPortalBrowser>(host, QStringLiteral("Dravik/3.9.10"));
        view = std::make_unique<QWebEngineView>();
        view->resize(800, 600);
        browser->AttachTo(view.get());
        view->show();
    }
    void TearDown() override {
        view.reset();
        browser.reset();
    }

    QApplication* app = EnsureGuiApp(); // before the host's windows
    QTemporaryDir dir;
    Host host;
    std::unique_ptr<TPortalBrowser> browser;
    std::unique_ptr<QWebEngineView> view;
};
