/*
 * Turns one client line into a TCommandReply. The line is logged, and input that looks like HTTP
 * closes the connection without a reply. Otherwise a fixed chain of whole-line matches and prefix
 * matches picks the handler. Each handler answers through line(), which appends CRLF, and reaches
 * the outside only through the TCommandEnv callbacks and pointers, each checked before use. The
 * bridge commands stop, start or query the TL2Bridge and read MonLive() afterwards to choose
 * between OK and FAIL.
 */
#include "service/host/command_processor.h"

#include "service/host/l2ovl3_command.h"
#include "service/host/log_text.h"
#include "service/host/protocol/velnorserv_protocol.h"
#include "shared/U_log.h"

#include <QRegularExpression>

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// Every reply line is sent as UTF-8 followed by CRLF.
QByteArray line(const QString& text) {
    return text.toUtf8() + kCrLf;
}

} // namespace

TCommandProcessor::TCommandProcessor(TCommandEnv env) : env_(std::move(env)) {}

void TCommandProcessor::log(const QString& text) const {
    if (env_.log)
        env_.log(text);
}

// Folds only A-Z by adding 32, so any other character must match exactly. For example, "HeLp"
// equals "help", while "helpx" already fails on length.
bool TCommandProcessor::SameText(const QString& a, const char* b) {
    const QLatin1String lb(b);
    if (a.size() != lb.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        // Going through unsigned char makes Latin-1 bytes above 127 compare as code points 128-255
        // rather than as negative values.
        char16_t y = static_cast<unsigned char>(lb[i].toLatin1());
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char16_t>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char16_t>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

bool TCommandProcessor::LooksLikeHttp(const QString& text) {
    // Anchored at the line start and case-sensitive, so "GET / HTTP/1.1" matches but "get /
    // HTTP/1.1" does not; the Host test ignores case.
    static const QRegularExpression requestLine(
        QStringLiteral("^(GET|POST|HEAD|PUT|OPTIONS|DELETE|CONNECT|TRACE|PATCH) .* HTTP/"));
    static const QRegularExpression hostHeader(QStringLiteral("^host:"),
                                               QRegularExpression::CaseInsensitiveOption);
    return requestLine.match(text).hasMatch() || hostHeader.match(text).hasMatch();
}

QByteArray TCommandProcessor::HelpText() {
    return QByteArrayLiteral("Commands are:\r\n"
                             "  exit\r\n"
                             "  who\r\n"
                             "  time\r\n"
                             "  version\r\n"
                             "  system\r\n"
                             "  l2ovl3_start \r\n"
                             "  l2ovl3_stop \r\n"
                             "  l2ovl3_getmacs \r\n"
                             "  route [add, delete]\r\n");
}

TCommandReply TCommandProcessor::MsgServerProcessData(const QString& text, const QString& peer) {
    TCommandReply r;
    log(QStringLiteral("[telnet], ") + logtext::Escape(text));

    // Checked before any command, so such a line never reaches the unknown-command reply; data
    // stays empty and closeAfter ends the connection.
    if (LooksLikeHttp(text)) {
        log(QStringLiteral("[telnet], rejected HTTP request from ") + peer);
        r.closeAfter = true;
        return r;
    }
    // Simple commands must match the whole line. The branches further down are prefix matches,
    // tried in this order: route, bridge start, stop, getmacs, then USB.
    if (SameText(text, "help")) {
        r.data = HelpText();
    } else if (SameText(text, "exit")) {
        r.closeAfter = true;
    } else if (SameText(text, "time")) {
        r.data = line(ulog::LocaleDateTimeText(env_.now ? env_.now() : QDateTime::currentDateTime()));
    } else if (SameText(text, "version")) {
        r.data = line(QString::fromLatin1(kVersion));
    } else if (SameText(text, "system")) {
        r.data = line(env_.osText ? env_.osText() : QString());
    } else if (SameText(text, "who")) {
        r.data = who();
    } else if (text.startsWith(QLatin1String(velnorproto::kRoute))) {
        r.data = routeCommand(text);
    } else if (text.startsWith(QLatin1String(velnorproto::kL2ovL3Start))) {
        r.data = l2ovl3Start(text);
    } else if (text.startsWith(QLatin1String(velnorproto::kL2ovL3Stop))) {
        r.data = l2ovl3Stop(text);
    } else if (text.startsWith(QLatin1String(velnorproto::kL2ovL3GetMacs))) {
        r.data = l2ovl3GetMacs(text);
    } else if (text.startsWith(QLatin1String(velnorproto::kUsbPrefix))) {
        // Without a USB handler every USB command answers FAIL,vhci.
        r.data = line(env_.usb ? env_.usb->Command(text) : QStringLiteral("FAIL,vhci"));
    } else {
        r.data = line(QStringLiteral("Unknown command: '") + text + QLatin1Char('\''));
    }
    return r;
}

QByteArray TCommandProcessor::who() const {
    const QList<TClientInfo> clients = env_.connectedClients ? env_.connectedClients() : QList<TClientInfo>();
    // For example, two clients give three lines: the count line, then one "address:port time" line
    // for each client, in the order the callback returns them.
    QByteArray out = line(QStringLiteral("There are %1 connected users:").arg(clients.size()));
    for (const TClientInfo& c : clients)
        out += line(c.peerAddress + QLatin1Char(':') + QString::number(c.peerPort) + QLatin1Char(' ') +
                    ulog::LocaleDateTimeText(c.connectTime));
    return out;
}

QByteArray TCommandProcessor::routeCommand(const QString& text) {
    if (!env_.routeRunner)
        return line(QStringLiteral("FAIL"));
    // The route command logs through this processor and runs under the configured time limit; its
    // output follows "OK, " only on success.
    route::TRouteCommand cmd([this](const QString& s) { log(s); }, *env_.routeRunner, env_.routeTimeLimitMs);
    QString output;
    if (!cmd.StartRouteCMD(text, output))
        return line(QStringLiteral("FAIL"));
    return line(QStringLiteral("OK, ")) + output.toUtf8() + kCrLf;
}

QByteArray TCommandProcessor::l2ovl3Start(const QString& text) {
    if (!env_.bridge)
        return line(QStringLiteral("FAIL,%1").arg(l2cmd::kCaptureLibraryMissing));
    TL2Bridge& bridge = *env_.bridge;
    // A running bridge is stopped first, so the bridge never sees a second start.
    if (bridge.MonLive())
        bridge.Stop();
    // mid(13) drops the first 13 characters of the line before the rest is handed to StartL2ovL3.
    const int result = l2cmd::StartL2ovL3(text.mid(13), bridge, [this](const QString& s) { log(s); });
    // Both conditions must hold. kStarted with the monitor not live, or a live monitor with
    // another result, still answers FAIL with the code.
    if (bridge.MonLive() && result == l2cmd::kStarted)
        return line(QStringLiteral("OK"));
    return line(QStringLiteral("FAIL,%1").arg(result));
}

QByteArray TCommandProcessor::l2ovl3Stop(const QString&) {
    if (!env_.bridge)
        return line(QStringLiteral("OK"));
    // Success is judged by the bridge's state afterwards, not by Stop's return value.
    env_.bridge->Stop();
    return line(env_.bridge->MonLive() ? QStringLiteral("FAIL") : QStringLiteral("OK"));
}

QByteArray TCommandProcessor::l2ovl3GetMacs(const QString&) {
    // Also answers FAIL when a bridge exists but is not running.
    if (!env_.bridge || !env_.bridge->MonLive())
        return line(QStringLiteral("FAIL"));
    return line(QStringLiteral("OK,") + env_.bridge->PartnerMACsCommaText());
}
