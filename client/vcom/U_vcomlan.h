#pragma once
// Virtual COM over LAN: two local virtual serial ports carried to a remote
// device's serial channels. Each channel negotiates with the device's serial
// channel service over UDP (one endpoint for both), then connects a TCP data
// connection that carries frames both ways. The window TForm_VCOM shows this
// object; the main window drives it through the operations below. Runs on the
// main thread; UDP exchanges wait through WaitUntil, so events keep flowing.

#include "client/vcom/udp_control.h"
#include "client/vcom/vcom_channel.h"
#include "client/vcom/vcom_debug.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <memory>

class QTcpSocket;
class QUdpSocket;
namespace platform {
class TVirtualSerialPort;
}

namespace vcom {

// What the controller needs from the main window.
class IVcomHost {
public:
    virtual ~IVcomHost() = default;
    virtual void ErrorMessages(const QString& text) = 0;
    // A Yes/No warning; true for Yes.
    virtual bool AskYesNo(const QString& text) = 0;
    virtual void Log(const QString& line) = 0;
};

struct TVcomSettings {
    QString folder; // where the COM<n> links appear
    bool BindAll = true;
    QString LocalIP = QStringLiteral("0.0.0.0");
    double TreiberMulti = 0.1;
    bool VCOM_overwrite_connection = false;
    bool ApplDebug = false;
    int ApplDebugMaxLines = 10000;
    bool VCOM2_present = true;
    struct TChannelSet {
        bool TCPNODELAY = false;
        bool WIRING = false;
        int WIRE_DTR = 128;
        int WIRE_RTS = 16;
        int WIRE_OUT1 = 64;
        int WIRE_OUT2 = 64;
    };
    std::array<TChannelSet, 2> channel{};
};

struct tClientParams {
    bool inactive = true;
    QString TCPPort;
    QString VCOMName;
    QString ConnectedIP;
    bool TCPActive = false;
    QString Drivername;
    tTreiberparam Driver;
};

struct tClient {
    qint32 Nummer = 0;
    QString Anlagenname;
    QString DNSName;
    QString IP;
    QString Version;
    bool IP_DNS = false;
    qint32 Connectiontype = 0;
    std::array<tClientParams, 2> COM{}; // channel 1 is COM[0]
};

// Colour of a channel's "in use" box and of its status bar panel.
enum class TPortColour { Normal, Green, Red };

class TVcomLan : public QObject {
    Q_OBJECT
public:
    TVcomLan(IVcomHost& host, TVcomSettings settings, QObject* parent = nullptr);
    ~TVcomLan() override;

    void SetSettings(const TVcomSettings& s);
    const TVcomSettings& Settings() const { return settings_; }
    tClient VClient;

    // Ports.
    bool VP_OpenPort1(const QString& name) { return VP_OpenPort(1, name); }
    bool VP_OpenPort2(const QString& name) { return VP_OpenPort(2, name); }
    bool VP_Clean_up1() { return VP_Clean_up(1); }
    bool VP_Clean_up2() { return VP_Clean_up(2); }
    bool VP_OpenPort(int ch, const QString& name);
    bool VP_Clean_up(int ch);

    // TCP channels.
    bool TCP_Connect1() { return TCP_Connect(1); }
    bool TCP_Connect2() { return TCP_Connect(2); }
    bool TCP_DisConnect1() { return TCP_DisConnect(1); }
    bool TCP_DisConnect2() { return TCP_DisConnect(2); }
    bool TCP_ConnectionOK1() const { return TCP_ConnectionOK(1); }
    bool TCP_ConnectionOK2() const { return TCP_ConnectionOK(2); }
    bool TCP_Connect(int ch);
    bool TCP_DisConnect(int ch);
    bool TCP_ConnectionOK(int ch) const;
    bool VP_SendData(int ch);
    bool SendSignalsToTCP(int ch);
    std::uint8_t GetVSPSignals(int ch) const;
    void SetVSPSignals(int ch, std::uint8_t signal);

    // UDP control.
    bool UDP_Req_TCPActive(const QString& ip, int port);
    bool UDP_Set_TCP_Seriell(const QString& ip, int port, std::uint8_t active);
    bool UDP_Get_ClientParams(const QString& ip, int port);
    bool UDP_Get_Client_IP(const QString& ip, int port);
    bool UDP_Get_Connected_IP(const QString& ip, int port);
    bool UDP_Get_Driverparams(const QString& ip, int port);
    bool GetDriverData(int ch);
    void SetUDPBindingIP();
    QString GetClientIP() const;
    quint16 UdpLocalPort() const;

    // What the window shows.
    TPortColour Colour(int ch) const;
    bool PortOpened(int ch) const;
    bool PortCreated(int ch) const;
    QString PortLink(int ch) const;
    TLineStates Lines(int ch) const;
    quint32 RecBytes(int ch) const;
    quint32 SendBytes(int ch) const;
    int SendDelayMs(int ch) const;
    const TUdpControl& Control() const { return control_; }
    TDebugLists& Debug() { return debug_; }
    void AddDebug(int list, const QString& text) { debug_.AddDebug(list, text); }

signals:
    // Anything shown for the channel changed (colour, open, connected, counters, lines).
    void ChannelChanged(int ch);

private:
    struct TChannelRt;
    class TChannelIo;

    TChannelRt& rt(int ch) { return *chan_[ch == 2 ? 1 : 0]; }
    const TChannelRt& rt(int ch) const { return *chan_[ch == 2 ? 1 : 0]; }
    bool Exchange(TUdpRequest request, const QString& ip, int port, std::uint8_t active = 0);
    void UdpReadable();
    void WirePort(int ch);
    void WireSocket(int ch);
    void PortRxChar(int ch);
    void PortOpenClose(int ch, bool opened);
    void SocketReadable(int ch);
    void SocketStateChanged(int ch);
    void SocketClosed(int ch);
    void ConnectFailed(int ch, const QString& addr, bool claimed);

    IVcomHost& host_;
    TVcomSettings settings_;
    TUdpControl control_;
    TDebugLists debug_;
    std::unique_ptr<QUdpSocket> udp_;
    QString udpBound_;
    std::array<std::unique_ptr<TChannelRt>, 2> chan_;
};

} // namespace vcom
