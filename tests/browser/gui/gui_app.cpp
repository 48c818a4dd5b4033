/*
 * Creates the process's single QApplication on first call, with the WebEngine environment set
 * beforehand, and wraps QTest's event-loop wait.
 */
#include "tests/browser/gui/gui_app.h"

#include <QTest>

QApplication* EnsureGuiApp() {
    static QApplication* app = nullptr;
    if (app)
        return app;
    // Static so the temporary home lasts for the whole process. The variables are set before
    // QApplication is constructed.
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static int argc = 1;
    static char arg0[] = "browser_gui_test";
    static char* argv[] = {arg0, nullptr};
    app = new QApplication(argc, argv);
    return app;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    return QTest::qWaitFor(done, timeoutMs);
}
