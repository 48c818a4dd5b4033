// Bytes from a command client, as the fuzzer makes them: assembled into lines,
// handled by the command processor with a recording route runner and a scripted
// bridge. Checked on every line:
//  - a line is never longer than the limit, and no bytes are lost or invented
//    beyond what editing does (the assembler only stops at CR LF or the limit);
//  - the route program is only ever run for a line that validates, with
//    exactly the six arguments of "ip route add|del <dest>/<prefix> via
//    <gateway>", the variable ones made of address characters;
//  - every reply is whole CR LF lines; only "exit" and HTTP lines close;
//  - a USB attach or detach line that parses has only valid words (the vhci
//    folder is missing, so nothing is ever connected or written);
//  - a line that parses as a "usb_status" answer is rebuilt byte for byte.
#include "service/host/command_processor.h"
#include "service/host/l2ovl3_command.h"
#include "service/host/line_assembler.h"
#include "service/host/protocol/velnorserv_protocol.h"
#include "service/host/route_command.h"
#include "service/host/usb_attach.h"
#include "shared/usbip/usbip_codec.h"

#include <QRegularExpression>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

struct Runner : TRouteRunner {
    QStringList last;
    int calls = 0;
    QByteArray output;
    TRouteRunResult Run(const QStringList& argv, int) override {
        ++calls;
        last = argv;
        return {true, false, 0, output, {}};
    }
};

struct Bridge : TL2Bridge {
    bool live = false;
    int result = 101;
    bool Initialized() const override { return true; }
    int StartTAPAdapter(const QString&, const QString&, const QString&, int, const QString&, bool) override {
        if (live)
            return -254;
        live = result == 101;
        return result;
    }
    bool Stop() override {
        live = false;
        return true;
    }
    bool MonLive() const override { return live; }
    QString GetPCAPVersion() const override { return QStringLiteral("libpcap version 1.10.3"); }
    QString GetAdapterList() const override { return QStringLiteral("a,b"); }
    QString PartnerMACsCommaText() const override { return QStringLiteral("02-00-00-00-00-01"); }
};

bool isAddressText(const QString& s) {
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-fxX$+\\-.]+$"));
    return re.match(s).hasMatch();
}

void checkLine(const QString& line, const TCommandReply& reply, Runner& runner, int callsBefore) {
    // Whole CR LF lines only.
    check(reply.data.isEmpty() || reply.data.endsWith("\r\n"));
    const bool isExit = TCommandProcessor::SameText(line, "exit");
    const bool isHttp = TCommandProcessor::LooksLikeHttp(line);
    check(reply.closeAfter == (isExit || isHttp));

    const bool ran = runner.calls != callsBefore;
    const bool routeLine = !isHttp && line.startsWith(QLatin1String("route"));
    // Only a route line is validated (the other lines never reach the runner).
    if (ran) {
        check(routeLine);
        check(route::ValidateRouteCommand(line).valid);
        check(line.count(QLatin1Char(' ')) == 5);
        const QStringList& a = runner.last;
        check(a.size() == 6);
        check(a[0] == QLatin1String(route::kRouteProgram) && a[1] == QLatin1String("route"));
        check(a[2] == QLatin1String("add") || a[2] == QLatin1String("del"));
        check(a[4] == QLatin1String("via"));
        const qsizetype slash = a[3].lastIndexOf(QLatin1Char('/'));
        check(slash > 0 && isAddressText(a[3].left(slash)) && isAddressText(a[5]));
        bool ok = false;
        const int prefix = a[3].mid(slash + 1).toInt(&ok);
        check(ok && prefix >= 0 && prefix <= 32);
        check(reply.data.startsWith("OK, \r\n"));
    } else if (routeLine) {
        check(!route::ValidateRouteCommand(line).valid);
        check(reply.data == "FAIL\r\n");
    }
}

void checkUsb(const QString& line, const TCommandReply& reply) {
    if (!line.startsWith(QLatin1String("usb_")) || TCommandProcessor::LooksLikeHttp(line))
        return;
    check(reply.data.startsWith("OK") || reply.data.startsWith("FAIL"));
    QString why;
    if (const auto req = usbcmd::ParseAttachCommand(line, why)) {
        check(usbcmd::IsHostAddress(req->address) && req->port >= 1 && usbip::IsValidBusId(req->busId));
        check(reply.data == "FAIL,vhci\r\n");
    }
    if (const auto port = usbcmd::ParseDetachCommand(line, why))
        check(*port >= 0 && *port <= 1023 && reply.data == "FAIL,unknown\r\n");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Runner runner;
    Bridge bridge;
    TCommandEnv env;
    env.now = [] { return QDateTime(QDate(2026, 1, 1), QTime(0, 0)); };
    env.osText = [] { return QStringLiteral("Linux x y"); };
    env.connectedClients = [] { return QList<TClientInfo>{{QStringLiteral("127.0.0.1"), 1, {}}}; };
    env.routeRunner = &runner;
    env.bridge = &bridge;
    usbcmd::TUsbAttach usb({}, QStringLiteral("/nonexistent/vhci_hcd"));
    env.usb = &usb;
    TCommandProcessor processor(env);

    // The first byte picks the chunk size, so lines arrive split in many ways.
    if (size == 0)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    if (data[0] & 0x80)
        runner.output = QByteArray("RTNETLINK answers: File exists\n");
    bridge.result = (data[0] & 0x40) ? 101 : -252;
    const QByteArrayView input(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));

    TLineAssembler assembler;
    bool closed = false;
    for (qsizetype off = 0; off < input.size() && !closed; off += static_cast<qsizetype>(chunk)) {
        QByteArrayView piece =
            input.sliced(off, std::min<qsizetype>(static_cast<qsizetype>(chunk), input.size() - off));
        while (!piece.isEmpty() && !closed) {
            qsizetype consumed = 0;
            const auto ev = assembler.Feed(piece, consumed);
            check(consumed > 0 && consumed <= piece.size());
            check(assembler.PendingSize() <= assembler.LineLimit());
            piece = piece.sliced(consumed);
            if (ev == TLineAssembler::Event::LineLimitExceeded) {
                closed = true;
            } else if (ev == TLineAssembler::Event::Line) {
                const QByteArray raw = assembler.TakeLine();
                check(raw.size() <= assembler.LineLimit());
                check(!raw.endsWith('\r') && !raw.endsWith('\n'));
                const QString line = QString::fromUtf8(raw);
                const int before = runner.calls;
                const TCommandReply reply =
                    processor.MsgServerProcessData(line, QStringLiteral("127.0.0.1:1"));
                checkLine(line, reply, runner, before);
                checkUsb(line, reply);
                closed = reply.closeAfter;
                // The pure helpers on their own, with the same text.
                (void)route::MaskPrefixLength(line);
                (void)l2cmd::StartFields(line);
                // A line read as a "usb_status" answer: only a well-formed one
                // parses, and it is exactly what the service would write.
                if (const auto attachments = velnorproto::ParseUsbStatusReply(line))
                    check(velnorproto::UsbStatusReply(*attachments) == line);
            }
        }
    }
    return 0;
}
