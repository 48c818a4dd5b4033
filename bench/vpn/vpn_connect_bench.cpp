// Time from ConnectOVPN to connected against the lab, side by side with a plain
// OpenVPN started by hand on the same configuration. See README.md.
//
//   vpn_connect_bench [--runs N]
#include "client/config/U_parameter.h"
#include "client/config/U_wait.h"
#include "client/vpn/ovpn_connector.h"
#include "tests/vpn/lab_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// Starts the network lab as root and writes a copy of its configuration without console
// directives, plus a credentials file. Each run times ConnectOVPN through TOvpnConnector, waits
// until the launcher's children are gone, then times a plain openvpn process on the copy. Failed
// runs print -1 and are left out of the medians. The summary also subtracts the console's fixed
// pauses from the engine median. For an even count, the median averages the two middle values: {2,
// 4, 6, 8} gives 5.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Port 0 lets the system pick a free port. The listener closes when s leaves scope, so the port is
// only known to be free at that moment.
quint16 freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// The engine: ConnectOVPN until it returns 1, in milliseconds (-1 on failure).
double engineRun(tGlobal& g, const QString& user, const QString& pw) {
    // A fresh connector for each run, with the console port set on g before the connect. Only
    // ConnectOVPN is timed; DisConnectOVPN is outside the measurement.
    TOvpnConnector engine(g);
    g.vpnMgmtConsolePort = freePort();
    QElapsedTimer t;
    t.start();
    const int r = engine.ConnectOVPN(user, pw, QString(), QString());
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    engine.DisConnectOVPN();
    return r == 1 ? ms : -1;
}

// Plain OpenVPN on the same configuration without the console: credentials
// from a file, connected when the log says "Initialization Sequence Completed".
double plainRun(const QString& config, const QString& server, const QString& dev, const QString& authFile,
                const QString& log) {
    // A log left over from the previous run would already contain the completion line and end the
    // wait at once.
    QFile::remove(log);
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("/usr/sbin/openvpn"),
            {QStringLiteral("--config"), config, QStringLiteral("--remote"), server, QStringLiteral("--port"),
             QStringLiteral("1194"), QStringLiteral("--proto"), QStringLiteral("tcp-client"),
             QStringLiteral("--auth-user-pass"), authFile, QStringLiteral("--dev"), dev,
             QStringLiteral("--dev-type"), QStringLiteral("tap"), QStringLiteral("--script-security"),
             QStringLiteral("0"), QStringLiteral("--log"), log});
    // Polls the whole log for up to 20 s; the measured time includes process start-up.
    const bool up = WaitUntil(
        [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("Initialization Sequence Completed");
        },
        20000);
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    p.terminate();
    p.waitForFinished(5000);
    return up ? ms : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 5;
    const QStringList args = app.arguments();
    // indexOf > 0 skips the program name at index 0. Values below 1 become 1.
    const qsizetype ri = args.indexOf(QStringLiteral("--runs"));
    if (ri > 0 && ri + 1 < args.size())
        runs = std::max(1, args[ri + 1].toInt());
    if (::geteuid() != 0) {
        std::fprintf(stderr, "vpn_connect_bench: needs root (network lab, launcher)\n");
        return 2;
    }
    labtest::LabEnvironment env;
    if (!env.Start(QStringLiteral(DV_LAUNCHER_PATH), QString())) {
        std::fprintf(stderr, "vpn_connect_bench: %s\n", qPrintable(env.Error()));
        env.Stop();
        return 1;
    }
    const QJsonObject lab = env.Lab();
    const QString server = lab[QStringLiteral("server")].toString();
    const QJsonObject valid = lab[QStringLiteral("accounts")].toObject()[QStringLiteral("valid")].toObject();
    const QString user = valid[QStringLiteral("user")].toString();
    const QString pw = valid[QStringLiteral("vpn_password")].toString();
    env.ImportConfig(lab[QStringLiteral("paths")].toObject()[QStringLiteral("ovpn_inline")].toString(),
                     QStringLiteral("lab.ovpn"));

    // The plain run's configuration: the same file without the console directives.
    const QString plainConfig = env.DataFolder() + QStringLiteral("/plain.ovpn");
    const QString authFile = env.DataFolder() + QStringLiteral("/auth.txt");
    {
        QFile in(env.ConfigFolder() + QStringLiteral("/lab.ovpn"));
        in.open(QIODevice::ReadOnly);
        QByteArray text;
        // Dropping every line that starts with management- removes the console directives, so
        // openvpn runs without a console.
        for (const QByteArray& line : in.readAll().split('\n'))
            if (!line.startsWith("management-"))
                text += line + '\n';
        QFile out(plainConfig);
        out.open(QIODevice::WriteOnly);
        out.write(text);
        QFile auth(authFile);
        auth.open(QIODevice::WriteOnly);
        auth.write(user.toUtf8() + '\n' + pw.toUtf8() + '\n');
        // Owner-only permissions, since the file holds the password.
        auth.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    tGlobal g;
    g.ApplicationName = env.ApplicationName();
    g.ApplicationDataPath = env.DataFolder();
    g.config_path = env.ConfigFolder();
    g.serverfile = QStringLiteral("lab.ovpn");
    g.vpnServerDNSIP = server;
    g.used_tls_cipher.clear();

    std::vector<double> engineMs, plainMs;
    for (int i = 0; i < runs; ++i) {
        const double e = engineRun(g, user, pw);
        // Waits up to 8 s for the engine's processes under the launcher to exit, so the plain run
        // does not overlap with them.
        WaitUntil([&] { return labtest::ChildrenOf(env.LauncherPid()).isEmpty(); }, 8000);
        const double p = plainRun(plainConfig, server, env.TapName(), authFile,
                                  env.DataFolder() + QStringLiteral("/plain.log"));
        std::printf("run %d: engine %.0f ms, plain openvpn %.0f ms\n", i + 1, e, p);
        if (e > 0)
            engineMs.push_back(e);
        if (p > 0)
            plainMs.push_back(p);
    }
    env.Stop();
    const double me = median(engineMs), mp = median(plainMs);
    // The fixed console pauses of a connect: 1000 ms after "state on", 1000 ms
    // after "state", 1000 ms before the user name, 500 ms before the password.
    const double pauses = 3500;
    std::printf("\nmedian of %zu / %zu runs: ConnectOVPN %.0f ms, plain openvpn %.0f ms, ratio %.2f\n",
                engineMs.size(), plainMs.size(), me, mp, mp > 0 ? me / mp : 0.0);
    // Example: an engine median of 5000 ms and a plain median of 1200 ms give a ratio of 4.17.
    // Without the pauses the engine median is 1500 ms, a ratio of 1.25.
    std::printf("without the designed pauses (%.0f ms): %.0f ms, ratio %.2f\n", pauses, me - pauses,
                mp > 0 ? (me - pauses) / mp : 0.0);
    // Fails when either path never connected in any run.
    return engineMs.empty() || plainMs.empty() ? 1 : 0;
}
