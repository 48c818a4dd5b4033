// Starts one service through service control and reports the outcome, for the
// tests that run it under another account. Arguments: the system root to use
// and the service name. Prints "1" or "0", a line feed and ServiceLastError().
#include "client/servicectl/u_servicemanager.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    platform::SetSystemRootForTesting(args.at(1));
    SetServicePendingBound(5000);
    const bool started = ServiceStartAndWait(QString(), args.at(2));
    std::printf("%d\n%s", started ? 1 : 0, ServiceLastError().toLocal8Bit().constData());
    return 0;
}
