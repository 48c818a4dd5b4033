#pragma once
// A virtual serial port on a pseudo-terminal. The port appears as the link
// <folder>/COM<n> to the pty's slave, which any serial program can open. The
// folder is the "bus": a link whose pty is gone is a stale port.
//
// What a pty carries and what it cannot:
// - Data both ways; the application's writes are read from the master side
//   and announced with RxChar, at most kReadLimit bytes are held here, the
//   rest stays in the pty (the application's write then blocks).
// - Opening and closing (inotify on the slave) stand for DTR and RTS on/off:
//   the application's own modem line calls fail on a pty.
// - Settings (speed, flow control, special characters, time-outs) are seen
//   through packet mode when the application changes them; parity and data
//   bits are always 8N1. Breaks and RING never reach a pty.
// - CTS, DSR and DCD from the device cannot be shown to the application:
//   they are kept here for display only.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

namespace platform {

class TVirtualSerialPort : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kReadLimit = 16384;
    // ToApplicationDrained is raised when the queue for the application falls below this.
    static constexpr qint64 kDrainedBelow = 32768;

    explicit TVirtualSerialPort(QString folder, QObject* parent = nullptr);
    ~TVirtualSerialPort() override;
    TVirtualSerialPort(const TVirtualSerialPort&) = delete;
    TVirtualSerialPort& operator=(const TVirtualSerialPort&) = delete;

    // The folder of the links; takes effect for the next CreatePortEx.
    void SetFolder(const QString& folder) { folder_ = folder; }
    // Creates the port "COM<n>"; false when the name is not of that form, a
    // live port of that name exists or the pty cannot be made.
    bool CreatePortEx(const QString& portName, const QString& idUserSession = {});
    // Removes this instance's port; false when there is none.
    bool Delete();
    // Removes the stale COM links of the folder.
    void ResetBus();

    // Takes at most count bytes the application wrote.
    qint64 Read(char* buf, qint64 count);
    // Bytes the application wrote and Read has not taken yet.
    qint64 Available() const { return rx_.size(); }
    // Hands bytes to the application; everything is accepted while the port
    // exists (what the pty cannot take yet is queued here).
    qint64 Write(const QByteArray& data);
    // Bytes handed to Write that the pty has not taken yet.
    qint64 PendingToApplication() const { return tx_.size(); }

    void SetCTS(bool on) { cts_ = on; }
    void SetDSR(bool on) { dsr_ = on; }
    void SetDCD(bool on) { dcd_ = on; }
    bool CTS() const { return cts_; }
    bool DSR() const { return dsr_; }
    bool DCD() const { return dcd_; }
    void SetWiring(int dtr, int rts, int out1, int out2);
    void SetDeleteOnExit(bool on) { deleteOnExit_ = on; }

    bool Created() const { return master_ >= 0; }
    bool Opened() const { return openCount_ > 0; }
    QString LinkPath() const { return link_; }
    QString PtyPath() const { return slavePath_; }

signals:
    void RxChar(qint64 count);
    void DTR(bool on);
    void RTS(bool on);
    void OpenClose(bool opened);
    void BaudRate(qint64 rate);
    void Break(bool on);
    void Handflow(int controlHandShake, int flowReplace, int xonLimit, int xoffLimit);
    void SpecialChars(int eofChar, int errorChar, int breakChar, int eventChar, int xonChar, int xoffChar);
    void Timeouts(int readInterval, int readMultiplier, int readConstant, int writeMultiplier,
                  int writeConstant);
    void RING(bool on);
    // The queue for the application has fallen below kDrainedBelow (after Write had to queue).
    void ToApplicationDrained();
    // Something failed on the pty that the owner may want to log.
    void PortError(const QString& text);

private:
    void MasterReadable();
    void MasterWritable();
    void Flush();
    void WatchEvent();
    void SettingsChanged();
    void ClosePty();
    void ReadSettings();

    QString folder_;
    QString link_;
    QString slavePath_;
    int master_ = -1;
    int slave_ = -1; // held open so the pty lives between applications
    int inotify_ = -1;
    std::unique_ptr<QSocketNotifier> readNote_;
    std::unique_ptr<QSocketNotifier> writeNote_;
    std::unique_ptr<QSocketNotifier> watchNote_;
    QByteArray rx_;
    QByteArray tx_;
    int openCount_ = 0;
    bool cts_ = false;
    bool dsr_ = false;
    bool dcd_ = false;
    bool deleteOnExit_ = true;
    int wiring_[4] = {128, 16, 64, 64};
    // Last settings seen, to report only what changed.
    qint64 speed_ = -1;
    int flow_ = -1;
    QByteArray chars_;
    int timeouts_ = -1;
};

} // namespace platform
