/*
 * Builds a virtual serial port from a pseudo-terminal. CreatePortEx opens the master in packet
 * mode, opens and holds the slave in raw mode, watches the slave with inotify, and links the COM
 * name in the folder to the slave. Three notifiers then drive the port: MasterReadable fills rx_
 * up to kReadLimit and reacts to settings packets, MasterWritable drains what Write queued in tx_,
 * and WatchEvent counts opens and closes of the slave to raise OpenClose, DTR and RTS. Read takes
 * bytes from rx_. Delete and ClosePty undo the set-up, and the destructor chooses between them by
 * deleteOnExit_.
 */
#include "platform/vcom_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kPacketData = 0;     // TIOCPKT_DATA
constexpr int kPacketIoctl = 0x40; // TIOCPKT_IOCTL: the slave's settings changed

// strerrordesc_np gives the untranslated description of an errno value.
QString ErrnoText(int err) {
    return QString::fromLocal8Bit(strerrordesc_np(err));
}

// Maps a termios speed code to bits per second by a linear search. A code missing from the table
// gives -1, the same value speed_ starts with.
qint64 SpeedOf(speed_t s) {
    struct TMap {
        speed_t code;
        qint64 rate;
    };
    static constexpr TMap map[] = {
        {B0, 0},
        {B50, 50},
        {B75, 75},
        {B110, 110},
        {B134, 134},
        {B150, 150},
        {B200, 200},
        {B300, 300},
        {B600, 600},
        {B1200, 1200},
        {B1800, 1800},
        {B2400, 2400},
        {B4800, 4800},
        {B9600, 9600},
        {B19200, 19200},
        {B38400, 38400},
        {B57600, 57600},
        {B115200, 115200},
        {B230400, 230400},
        {B460800, 460800},
        {B500000, 500000},
        {B576000, 576000},
        {B921600, 921600},
        {B1000000, 1000000},
        {B1152000, 1152000},
        {B1500000, 1500000},
        {B2000000, 2000000},
        {B2500000, 2500000},
        {B3000000, 3000000},
        {B3500000, 3500000},
        {B4000000, 4000000},
    };
    for (const TMap& m : map)
        if (m.code == s)
            return m.rate;
    return -1;
}

} // namespace

TVirtualSerialPort::TVirtualSerialPort(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

TVirtualSerialPort::~TVirtualSerialPort() {
    // With deleteOnExit_ off, only the descriptors are closed. The COM link stays behind, pointing
    // at a pty that is gone, which CreatePortEx and ResetBus treat as stale.
    if (deleteOnExit_)
        Delete();
    else
        ClosePty();
}

void TVirtualSerialPort::SetWiring(int dtr, int rts, int out1, int out2) {
    wiring_[0] = dtr;
    wiring_[1] = rts;
    wiring_[2] = out1;
    wiring_[3] = out2;
}

bool TVirtualSerialPort::CreatePortEx(const QString& portName, const QString& /*idUserSession*/) {
    // Accepts COM1 to COM999 with no leading zero, so "COM0", "COM01" and "COM1000" are refused.
    // \z anchors at the very end, so a trailing newline does not match.
    static const QRegularExpression re(QStringLiteral("^COM[1-9][0-9]{0,2}\\z"));
    // One port per object: a second call fails until Delete.
    if (Created() || !re.match(portName).hasMatch())
        return false;
    if (!QDir().mkpath(folder_)) {
        emit PortError(QStringLiteral("cannot create ") + folder_);
        return false;
    }
    const QString link = QDir(folder_).filePath(portName);
    const QFileInfo fi(link);
    // exists() follows the link. A live link, or any other file of that name, refuses the name;
    // only a dangling link is removed and its name reused.
    if (fi.isSymLink() || fi.exists()) {
        if (fi.isSymLink() && !fi.exists())
            QFile::remove(link); // stale: its pty is gone
        else
            return false;
    }

    // Non-blocking, so the notifier-driven reads and writes never stall the event loop. O_NOCTTY
    // keeps the pty from becoming this process's controlling terminal.
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m < 0) {
        emit PortError(QStringLiteral("posix_openpt: ") + ErrnoText(errno));
        return false;
    }
    char name[64] = {};
    // pkt = 1 turns on packet mode: each read from the master starts with a status byte, which
    // MasterReadable dispatches on.
    int pkt = 1;
    // grantpt and unlockpt must come before the slave can be opened; ptsname_r gives its path.
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0 ||
        ::ioctl(m, TIOCPKT, &pkt) != 0) {
        emit PortError(QStringLiteral("pty set-up: ") + ErrnoText(errno));
        ::close(m);
        return false;
    }
    // The slave is opened before the inotify watch is added, so this open is not counted as an
    // application's.
    const int s = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s < 0) {
        emit PortError(QStringLiteral("open ") + QString::fromLocal8Bit(name) + QStringLiteral(": ") +
                       ErrnoText(errno));
        ::close(m);
        return false;
    }
    // Raw, so nothing the device sends is echoed back or changed before an
    // application sets its own mode; EXTPROC makes every settings change of
    // the application show on the master as a packet.
    termios t{};
    ::tcgetattr(s, &t);
    ::cfmakeraw(&t);
    t.c_lflag |= EXTPROC;
    t.c_cflag |= CLOCAL;
    ::tcsetattr(s, TCSANOW, &t);

    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // IN_CLOSE covers both close-after-write and close-nowrite.
    if (in < 0 || ::inotify_add_watch(in, name, IN_OPEN | IN_CLOSE) < 0) {
        emit PortError(QStringLiteral("inotify: ") + ErrnoText(errno));
        if (in >= 0)
            ::close(in);
        ::close(s);
        ::close(m);
        return false;
    }
    // The link is made last, so a COM name appears only with a working pty behind it. Each earlier
    // failure closes every descriptor opened up to that point.
    if (!QFile::link(QString::fromLocal8Bit(name), link)) {
        emit PortError(QStringLiteral("cannot link ") + link);
        ::close(in);
        ::close(s);
        ::close(m);
        return false;
    }
    master_ = m;
    slave_ = s;
    inotify_ = in;
    link_ = link;
    slavePath_ = QString::fromLocal8Bit(name);
    // Counters and queues start clear. ReadSettings records the slave's starting settings, so the
    // first settings packet reports only real changes.
    openCount_ = 0;
    rx_.clear();
    tx_.clear();
    ReadSettings();
    readNote_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    connect(readNote_.get(), &QSocketNotifier::activated, this, &TVirtualSerialPort::MasterReadable);
    writeNote_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Write);
    // Write readiness is watched only while tx_ holds data; an idle writable master would
    // otherwise fire again and again.
    writeNote_->setEnabled(false);
    connect(writeNote_.get(), &QSocketNotifier::activated, this, &TVirtualSerialPort::MasterWritable);
    watchNote_ = std::make_unique<QSocketNotifier>(inotify_, QSocketNotifier::Read);
    connect(watchNote_.get(), &QSocketNotifier::activated, this, &TVirtualSerialPort::WatchEvent);
    return true;
}

void TVirtualSerialPort::ClosePty() {
    // The notifiers go before their descriptors are closed, so none is left watching a closed or
    // reused descriptor.
    readNote_.reset();
    writeNote_.reset();
    watchNote_.reset();
    // Each descriptor becomes -1, and master_ at -1 makes Created false.
    for (int* fd : {&inotify_, &slave_, &master_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    rx_.clear();
    tx_.clear();
}

bool TVirtualSerialPort::Delete() {
    if (!Created())
        return false;
    const bool wasOpen = Opened();
    // The signals below fire only if an application had the port open, reporting both lines off
    // and the port closed.
    openCount_ = 0;
    // Remove the link only while it still names this pty.
    if (QFileInfo(link_).symLinkTarget() == slavePath_)
        QFile::remove(link_);
    ClosePty();
    link_.clear();
    slavePath_.clear();
    if (wasOpen) {
        emit DTR(false);
        emit RTS(false);
        emit OpenClose(false);
    }
    return true;
}

void TVirtualSerialPort::ResetBus() {
    const QDir dir(folder_);
    // QDir::System is needed for dangling links to be listed at all. exists() follows each link,
    // so only links whose pty is gone are removed, whichever object made them.
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral("COM*")}, QDir::System | QDir::Files);
    for (const QFileInfo& fi : entries)
        if (fi.isSymLink() && !fi.exists())
            QFile::remove(fi.absoluteFilePath());
}

qint64 TVirtualSerialPort::Read(char* buf, qint64 count) {
    // A negative count counts as zero. Example: count 100 with 40 bytes held copies 40 and leaves
    // rx_ empty.
    const qint64 n = std::min<qint64>(std::max<qint64>(count, 0), rx_.size());
    if (n > 0) {
        std::memcpy(buf, rx_.constData(), static_cast<std::size_t>(n));
        rx_.remove(0, n);
    }
    // MasterReadable may have stopped reading at kReadLimit; making room turns reading back on.
    if (readNote_ && rx_.size() < kReadLimit)
        readNote_->setEnabled(true);
    return n;
}

qint64 TVirtualSerialPort::Write(const QByteArray& data) {
    if (!Created())
        return 0;
    tx_.append(data);
    // Written here directly; what is left waits for the write notifier, which
    // also announces the drain (never from inside Write: the caller may be
    // in the middle of handing over frames).
    Flush();
    // The full size is returned even when part of it is only queued; tx_ has no size limit.
    return data.size();
}

void TVirtualSerialPort::MasterWritable() {
    // The signal fires only when the queue crosses below kDrainedBelow. Example: 40000 queued,
    // then 20000 left after Flush, emits it; 20000 falling to 0 does not.
    const bool had = tx_.size() >= kDrainedBelow;
    Flush();
    if (had && tx_.size() < kDrainedBelow)
        emit ToApplicationDrained();
}

void TVirtualSerialPort::Flush() {
    while (!tx_.isEmpty() && master_ >= 0) {
        // A partial write leaves the rest at the front of tx_. EAGAIN ends the loop without a
        // message, and the write notifier retries later.
        const ssize_t n = ::write(master_, tx_.constData(), static_cast<std::size_t>(tx_.size()));
        if (n > 0) {
            tx_.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            emit PortError(QStringLiteral("write: ") + ErrnoText(errno));
        break;
    }
    // Also reached after an error, so the notifier stays on while data remains.
    if (writeNote_)
        writeNote_->setEnabled(!tx_.isEmpty());
}

void TVirtualSerialPort::MasterReadable() {
    char buf[4096];
    bool gotData = false;
    while (master_ >= 0 && rx_.size() < kReadLimit) {
        // One packet byte plus at most the room left.
        const auto want = static_cast<std::size_t>(std::min<qint64>(sizeof buf, kReadLimit - rx_.size() + 1));
        const ssize_t n = ::read(master_, buf, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // EAGAIN, or EIO while no side has the slave open
        // A zero status byte carries data. For any other status only the ioctl bit is acted on.
        if (buf[0] == kPacketData) {
            rx_.append(buf + 1, n - 1);
            // A data packet with no payload does not count as data.
            gotData = gotData || n > 1;
        } else if ((static_cast<unsigned char>(buf[0]) & kPacketIoctl) != 0) {
            SettingsChanged();
        }
    }
    // Full: the rest stays in the pty until Read makes room.
    if (readNote_)
        readNote_->setEnabled(rx_.size() < kReadLimit);
    // RxChar carries the total held in rx_, not only the bytes just read.
    if (gotData)
        emit RxChar(rx_.size());
}

void TVirtualSerialPort::WatchEvent() {
    // Each event is copied out with memcpy before use, then skipped together with its
    // variable-length name.
    alignas(inotify_event) char buf[1024];
    const int before = openCount_;
    for (;;) {
        const ssize_t n = ::read(inotify_, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t off = 0; off < n;) {
            inotify_event ev{};
            std::memcpy(&ev, buf + off, sizeof ev);
            if ((ev.mask & IN_OPEN) != 0)
                ++openCount_;
            // The count stops at zero, so a close without a counted open cannot drive it negative.
            if ((ev.mask & IN_CLOSE) != 0 && openCount_ > 0)
                --openCount_;
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev.len);
        }
    }
    // Signals fire only on the edges, the first open and the last close; more opens while already
    // open change only the count.
    if (before == 0 && openCount_ > 0) {
        emit OpenClose(true);
        emit DTR(true);
        emit RTS(true);
    } else if (before > 0 && openCount_ == 0) {
        // What the device sent and the application left unread goes with it;
        // what the application wrote is still read and sent.
        ::tcflush(slave_, TCIFLUSH);
        const bool had = !tx_.isEmpty();
        // Queued bytes are dropped rather than kept for the next application. ToApplicationDrained
        // still fires if anything was queued, so whoever waits on it is told.
        tx_.clear();
        if (writeNote_)
            writeNote_->setEnabled(false);
        if (had)
            emit ToApplicationDrained();
        emit DTR(false);
        emit RTS(false);
        emit OpenClose(false);
    }
}

void TVirtualSerialPort::ReadSettings() {
    termios t{};
    // On failure the previous values stay, so nothing is reported as changed.
    if (::tcgetattr(slave_, &t) != 0)
        return;
    // The output speed stands for the port speed; an unlisted rate becomes -1.
    speed_ = SpeedOf(::cfgetospeed(&t));
    // Flow bits are packed into one value: IXON gives 1, IXOFF gives 2 and CRTSCTS gives 0x80, so
    // IXON with CRTSCTS gives 0x81.
    flow_ = static_cast<int>(((t.c_iflag & IXON) ? 1 : 0) | ((t.c_iflag & IXOFF) ? 2 : 0) |
                             ((t.c_cflag & CRTSCTS) ? 0x80 : 0));
    chars_ = QByteArray();
    for (const int i : {VEOF, VSTART, VSTOP})
        chars_.append(static_cast<char>(t.c_cc[i]));
    // Example: VTIME 5 with VMIN 1 gives 0x0501.
    timeouts_ = (t.c_cc[VTIME] << 8) | t.c_cc[VMIN];
}

void TVirtualSerialPort::SettingsChanged() {
    // The old values are saved before ReadSettings overwrites them, so each signal fires only for
    // a part that changed.
    const qint64 speed = speed_;
    const int flow = flow_;
    const QByteArray chars = chars_;
    const int timeouts = timeouts_;
    ReadSettings();
    termios t{};
    ::tcgetattr(slave_, &t);
    if (speed_ != speed)
        emit BaudRate(speed_);
    if (flow_ != flow)
        emit Handflow((t.c_cflag & CRTSCTS) ? 0x08 : 0, flow_, 0, 0);
    if (chars_ != chars)
        emit SpecialChars(t.c_cc[VEOF], 0, 0, 0, t.c_cc[VSTART], t.c_cc[VSTOP]);
    if (timeouts_ != timeouts)
        emit Timeouts(t.c_cc[VTIME] * 100, 0, 0, 0, 0);
}

} // namespace platform
