// The port side of the bridge and the data paths of both channels.
#include "client/vcom/U_vcomlan.h"

#include "client/config/U_parameter.h"
#include "client/config/U_wait.h"
#include "client/vcom/U_vcomlan_rt.h"
#include "platform/paths.h"

#include <QTcpSocket>
#include <QUdpSocket>

namespace vcom {

// Adapter through which the channel core reaches its own channel's port, socket, log and debug
// list; each call looks up rt(ch_) at the time of the call.
TVcomLan::TChannelIo::TChannelIo(TVcomLan& owner, int ch) : owner_(owner), ch_(ch) {}

qint64 TVcomLan::TChannelIo::PortRead(char* buf, qint64 n) {
    return owner_.rt(ch_).port->Read(buf, n);
}

qint64 TVcomLan::TChannelIo::PortWrite(const QByteArray& data) {
    return owner_.rt(ch_).port->Write(data);
}

// The line states are always pushed to the port, but logging and ChannelChanged happen only when
// they differ from the stored set, so repeating the same states stays silent.
void TVcomLan::TChannelIo::PortSetLines(const TLineStates& lines) {
    TChannelRt& r = owner_.rt(ch_);
    r.port->SetCTS(lines.cts);
    r.port->SetDSR(lines.dsr);
    r.port->SetDCD(lines.dcd);
    if (!(r.lines == lines)) {
        r.lines = lines;
        owner_.host_.Log(QStringLiteral("VCOM: COM%1 lines CTS:%2 DSR:%3 DCD:%4")
                             .arg(ch_)
                             .arg(lines.cts ? 1 : 0)
                             .arg(lines.dsr ? 1 : 0)
                             .arg(lines.dcd ? 1 : 0));
        emit owner_.ChannelChanged(ch_);
    }
}

bool TVcomLan::TChannelIo::LinkUp() const {
    return owner_.TCP_ConnectionOK(ch_);
}

bool TVcomLan::TChannelIo::LinkSend(const QByteArray& bytes) {
    QTcpSocket& s = *owner_.rt(ch_).sock;
    // A partial write counts as a failed send.
    if (s.write(bytes) != bytes.size())
        return false;
    // Hand it to the kernel now rather than on the next pass of the event loop.
    s.flush();
    return true;
}

void TVcomLan::TChannelIo::Debug(const QString& line) {
    owner_.AddDebug(ch_, line);
}

bool TVcomLan::TChannelIo::DebugOn() const {
    return owner_.debug_.Enabled();
}

void TVcomLan::TChannelIo::Error(const QString& message) {
    owner_.host_.ErrorMessages(message);
}

TVcomLan::TVcomLan(IVcomHost& host, TVcomSettings settings, QObject* parent)
    : QObject(parent), host_(host), settings_(std::move(settings)), udp_(std::make_unique<QUdpSocket>()) {
    debug_.Configure(settings_.ApplDebug, settings_.ApplDebugMaxLines);
    connect(udp_.get(), &QUdpSocket::readyRead, this, &TVcomLan::UdpReadable);
    // Binds UDP to every interface on a port the system chooses; udpBound_ records which address
    // is bound.
    udp_->bind(QHostAddress(QStringLiteral("0.0.0.0")), 0);
    udpBound_ = QStringLiteral("0.0.0.0");
    for (int ch = 1; ch <= 2; ++ch) {
        auto r = std::make_unique<TChannelRt>();
        r->port = std::make_unique<platform::TVirtualSerialPort>(platform::VcomFolder(settings_.folder));
        r->sock = std::make_unique<QTcpSocket>();
        // io is built before core because the core is constructed with a reference to it. WirePort
        // and WireSocket run only after chan_ holds the channel, because they reach it through
        // rt(ch).
        r->io = std::make_unique<TChannelIo>(*this, ch);
        r->core = std::make_unique<TVcomChannel>(ch, *r->io);
        r->sndTimer.setSingleShot(true);
        // The 1000 ms interval is only a default, since PortRxChar restarts the timer with the
        // core's SendDelayMs.
        r->sndTimer.setInterval(1000);
        chan_[static_cast<std::size_t>(ch - 1)] = std::move(r);
        WirePort(ch);
        WireSocket(ch);
    }
    VClient.COM[0].TCPPort = QStringLiteral("7001");
    VClient.COM[1].TCPPort = QStringLiteral("7002");
}

TVcomLan::~TVcomLan() = default;

void TVcomLan::SetSettings(const TVcomSettings& s) {
    settings_ = s;
    // Only the port folders and the debug lists change at once; the wiring settings are read the
    // next time a port opens.
    for (auto& r : chan_)
        r->port->SetFolder(platform::VcomFolder(s.folder));
    debug_.Configure(s.ApplDebug, s.ApplDebugMaxLines);
}

void TVcomLan::WirePort(int ch) {
    TChannelRt& r = rt(ch);
    platform::TVirtualSerialPort* p = r.port.get();
    // Each lambda captures ch and looks up the channel when the signal fires, so channel 1 and
    // channel 2 share these handlers.
    connect(p, &platform::TVirtualSerialPort::RxChar, this, [this, ch](qint64) { PortRxChar(ch); });
    connect(p, &platform::TVirtualSerialPort::DTR, this, [this, ch](bool on) { rt(ch).core->SetDtr(on); });
    connect(p, &platform::TVirtualSerialPort::RTS, this, [this, ch](bool on) { rt(ch).core->SetRts(on); });
    connect(p, &platform::TVirtualSerialPort::OpenClose, this, [this, ch](bool o) { PortOpenClose(ch, o); });
    connect(p, &platform::TVirtualSerialPort::BaudRate, this,
            [this, ch](qint64 b) { AddDebug(ch, QStringLiteral("VCOM: Baudrate changed to :%1").arg(b)); });
    connect(p, &platform::TVirtualSerialPort::Break, this,
            [this, ch](bool b) { AddDebug(ch, QStringLiteral("VCOM: Break received%1").arg(b ? 1 : 0)); });
    connect(p, &platform::TVirtualSerialPort::Handflow, this, [this, ch](int hs, int fr, int xon, int xoff) {
        // Channel 1 logs every flow-control field, while channel 2 logs only the first.
        if (ch == 1)
            AddDebug(ch, QStringLiteral("VCOM: Flowcontrol changed : %1 : %2 Xon:%3 Xoff:%4")
                             .arg(hs)
                             .arg(fr)
                             .arg(xon)
                             .arg(xoff));
        else
            AddDebug(ch, QStringLiteral("VCOM: Flowcontrol changed : %1").arg(hs));
    });
    connect(p, &platform::TVirtualSerialPort::SpecialChars, this,
            [this, ch](int eof, int err, int brk, int evt, int xon, int xoff) {
                AddDebug(
                    ch,
                    QStringLiteral(
                        "VCOM: Special character "
                        "receivedEofChar:%1-ErrorChar:%2-BreakChar:%3-EventChar:%4-XOnChar:%5-XOffChar:%6")
                        .arg(eof)
                        .arg(err)
                        .arg(brk)
                        .arg(evt)
                        .arg(xon)
                        .arg(xoff));
            });
    connect(p, &platform::TVirtualSerialPort::Timeouts, this,
            [this, ch](int, int, int, int, int) { AddDebug(ch, QStringLiteral("VCOM: Timeoutes changed")); });
    connect(p, &platform::TVirtualSerialPort::RING, this,
            [this, ch](bool on) { AddDebug(ch, QStringLiteral("VCOM: RING indicates-%1").arg(on ? 1 : 0)); });
    connect(p, &platform::TVirtualSerialPort::PortError, this, [this, ch](const QString& t) {
        host_.Log(QStringLiteral("VCOM: ") + t);
        AddDebug(ch, QStringLiteral("VCOM: ") + t);
    });
    // When the port has drained its data to the application, socket reading resumes; this pairs
    // with the kPortHighWater stop in SocketReadable.
    connect(p, &platform::TVirtualSerialPort::ToApplicationDrained, this, [this, ch] { SocketReadable(ch); });
    // When the send timer expires, the data the core has collected is sent.
    connect(&r.sndTimer, &QTimer::timeout, this, [this, ch] { VP_SendData(ch); });
}

TPortColour TVcomLan::Colour(int ch) const {
    return rt(ch).colour;
}

TLineStates TVcomLan::Lines(int ch) const {
    return rt(ch).lines;
}

quint32 TVcomLan::RecBytes(int ch) const {
    return rt(ch).core->RecBytes();
}

quint32 TVcomLan::SendBytes(int ch) const {
    return rt(ch).core->SendBytes();
}

int TVcomLan::SendDelayMs(int ch) const {
    return rt(ch).core->SendDelayMs();
}

bool TVcomLan::PortOpened(int ch) const {
    return rt(ch).port->Opened();
}

bool TVcomLan::PortCreated(int ch) const {
    return rt(ch).port->Created();
}

QString TVcomLan::PortLink(int ch) const {
    return rt(ch).port->LinkPath();
}

bool TVcomLan::VP_OpenPort(int ch, const QString& name) {
    TChannelRt& r = rt(ch);
    RefreshComPortList(settings_.folder);
    r.port->SetDeleteOnExit(false);
    bool ok = false;
    int n = DigitsOnly(name).toInt(&ok);
    // If DigitsOnly(name) gives no number, COM8 is used.
    if (!ok)
        n = 8;
    const QString portName = QStringLiteral("COM%1").arg(n);
    // A port that already exists gets one bus reset, a one-second wait and a fresh list. If it
    // still exists, the channel turns Red and the open is refused.
    if (ComPortExists(n)) {
        r.port->ResetBus();
        Delay(1000);
        RefreshComPortList(settings_.folder);
    }
    if (ComPortExists(n)) {
        r.colour = TPortColour::Red;
        emit ChannelChanged(ch);
        host_.ErrorMessages(QStringLiteral("The virtual COM port is already in use: ") + name);
        host_.Log(QStringLiteral("VCOM: Portnumber is in use :") + name);
        r.port->ResetBus();
        return false;
    }
    if (r.port->CreatePortEx(portName)) {
        r.colour = TPortColour::Green;
        host_.Log(QStringLiteral("VCOM: Create Port:") + name);
        AddDebug(ch, QStringLiteral("VCOM: Create Port:") + name);
        emit ChannelChanged(ch);
        return true;
    }
    host_.Log(QStringLiteral("VCOM: Failed to create Port:") + name);
    r.colour = TPortColour::Red;
    emit ChannelChanged(ch);
    host_.ErrorMessages(
        QStringLiteral(
            "The virtual COM port could not be created. Please check if this port is already in use: ") +
        name);
    r.port->ResetBus();
    return false;
}

bool TVcomLan::VP_Clean_up(int ch) {
    TChannelRt& r = rt(ch);
    const bool ok = r.port->Delete();
    host_.Log(ok ? QStringLiteral("VCOM: Delete Port") : QStringLiteral("VCOM: Failed to delete Port"));
    // The colour returns to Normal whether or not the delete succeeded.
    r.colour = TPortColour::Normal;
    emit ChannelChanged(ch);
    return ok;
}

void TVcomLan::PortOpenClose(int ch, bool opened) {
    TChannelRt& r = rt(ch);
    if (opened) {
        AddDebug(ch, QStringLiteral("VCOM: Port opened"));
        const TVcomSettings::TChannelSet& cs = settings_.channel[static_cast<std::size_t>(ch - 1)];
        // Wiring is applied on every open, and only when it is enabled for this channel.
        if (cs.WIRING)
            r.port->SetWiring(cs.WIRE_DTR, cs.WIRE_RTS, cs.WIRE_OUT1, cs.WIRE_OUT2);
    } else {
        AddDebug(ch, QStringLiteral("VCOM: Port closed"));
    }
    emit ChannelChanged(ch);
}

void TVcomLan::PortRxChar(int ch) {
    TChannelRt& r = rt(ch);
    // While the connection cannot take more, the data stays in the port and
    // the application's writes block; bytesWritten resumes.
    const auto full = [this, &r, ch] {
        // Back-pressure applies only while connected; with no connection the loop keeps feeding
        // the core.
        return TCP_ConnectionOK(ch) && r.sock->bytesToWrite() > kSocketHighWater;
    };
    // flush() in LinkSend reports bytesWritten at once, which calls back here.
    if (r.reading)
        return;
    r.reading = true;
    bool any = false;
    // The loop runs until the port is empty or the socket's backlog passes kSocketHighWater. The
    // timer is stopped before each read and restarted only when the core asks, so buffered data
    // goes out after SendDelayMs without new input.
    while (r.port->Available() > 0 && !full()) {
        r.sndTimer.stop();
        const TAfterRead after = r.core->RxChar(r.port->Available());
        if (after == TAfterRead::RestartTimer)
            r.sndTimer.start(r.core->SendDelayMs());
        any = true;
    }
    r.reading = false;
    if (any)
        emit ChannelChanged(ch);
}

bool TVcomLan::VP_SendData(int ch) {
    TChannelRt& r = rt(ch);
    // Stopping the timer first keeps an explicit send from being followed by a second send when
    // the timer fires.
    r.sndTimer.stop();
    const bool sent = r.core->SendData();
    emit ChannelChanged(ch);
    return sent;
}

bool TVcomLan::SendSignalsToTCP(int ch) {
    return rt(ch).core->SendSignals();
}

std::uint8_t TVcomLan::GetVSPSignals(int ch) const {
    return rt(ch).core->Signals();
}

void TVcomLan::SetVSPSignals(int ch, std::uint8_t signal) {
    // Goes through PortSetLines, so a change is logged and shown just like one the core reports.
    rt(ch).io->PortSetLines(DeviceLineStates(signal));
}

void TVcomLan::SocketReadable(int ch) {
    TChannelRt& r = rt(ch);
    // Frames are taken in order by one caller at a time.
    if (r.receiving)
        return;
    r.receiving = true;
    bool any = false;
    while (r.sock->bytesAvailable() > 0) {
        // The application is not reading: keep the rest in the socket.
        if (r.port->PendingToApplication() > kPortHighWater)
            break;
        int taken = 0;
        // Peeks up to kLookAhead bytes and skips only what the core took, so a partial frame stays
        // in the socket for the next pass.
        const TNetResult res = r.core->NetData(r.sock->peek(kLookAhead), taken);
        if (taken > 0)
            r.sock->skip(taken);
        if (res == TNetResult::Oversize) {
            host_.Log(QStringLiteral("TCP%1: frame longer than %2 bytes from the device, connection closed")
                          .arg(ch)
                          .arg(kMaxFrameData));
            r.sock->abort();
            break;
        }
        // Any result other than Delivered ends this pass, leaving unconsumed bytes in the socket.
        if (res != TNetResult::Delivered)
            break;
        any = true;
    }
    r.receiving = false;
    if (any) {
        // The debug line is built only while debugging is enabled.
        if (debug_.Enabled())
            AddDebug(ch, QStringLiteral("Receive (LAN > VCOM):%1").arg(r.core->RecBytes()));
        emit ChannelChanged(ch);
    }
}

} // namespace vcom
