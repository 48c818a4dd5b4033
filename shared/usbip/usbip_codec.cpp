/*
 * Builds USB/IP operation requests and parses their replies from a buffer that may still be
 * growing. Each parse puts a fresh TReader over the whole buffer, reads the operation header
 * through readHeader and device records through readDevice, and ends in one of three states: Error
 * when a field can never become valid, NeedMore when a read ran past the end, and Complete with
 * the number of bytes taken. A caller therefore parses again from the start after each receive.
 * Device list replies in the NeedMore and Error states carry no devices. Requests are assembled
 * with put16 and put32 in big-endian order.
 */
#include "shared/usbip/usbip_codec.h"

#include <QRegularExpression>

namespace usbip {

namespace {

// A bounds-checked big-endian reader over one buffer. Every read first checks
// that the bytes are there; a short buffer sets `shortRead` and yields zero.
class TReader {
public:
    // Only a reference is kept, so the buffer must outlive the reader; each parse function builds
    // its reader over its own parameter.
    explicit TReader(const QByteArray& data) : data_(data) {}

    // The n >= 0 test makes a negative size count as missing instead of always present.
    bool Has(qsizetype n) const { return n >= 0 && data_.size() - pos_ >= n; }
    qsizetype Pos() const { return pos_; }

    // Once a read came up short, every later read does too: fields after a
    // missing one are never taken from the wrong offset.
    std::uint8_t U8() {
        if (shortRead || !Has(1)) {
            shortRead = true;
            return 0;
        }
        return static_cast<std::uint8_t>(data_[pos_++]);
    }
    std::uint16_t U16() {
        // The high byte is read in its own statement so it is always taken first; bytes 01 11 give
        // 0x0111.
        const std::uint16_t hi = U8();
        return static_cast<std::uint16_t>((hi << 8) | U8());
    }
    std::uint32_t U32() {
        // Same pattern on two halves: bytes 00 00 01 40 give 0x140.
        const std::uint32_t hi = U16();
        return (hi << 16) | U16();
    }
    // A NUL-padded text field of `size` bytes; false when no NUL ends it.
    bool Text(int size, QString& out) {
        // A field cut short returns true, not false: only shortRead reports it, so the caller
        // waits for more bytes instead of calling the record invalid.
        if (shortRead || !Has(size)) {
            shortRead = true;
            return true;
        }
        const QByteArray field = data_.mid(pos_, size);
        pos_ += size;
        // A field with no NUL can never end, whatever arrives later, hence false; for example 32
        // bus id bytes none of which is zero.
        const qsizetype end = field.indexOf('\0');
        if (end < 0)
            return false;
        out = QString::fromLatin1(field.left(end));
        return true;
    }

    bool shortRead = false;

private:
    const QByteArray& data_;
    qsizetype pos_ = 0;
};

// put16(out, 0x8005) appends 0x80, then 0x05.
void put16(QByteArray& out, std::uint16_t v) {
    out.append(static_cast<char>(v >> 8));
    out.append(static_cast<char>(v & 0xff));
}

void put32(QByteArray& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
}

// Eight bytes of version, code and a zero status; the device list request is 01 11 80 05 00 00 00
// 00.
QByteArray header(std::uint16_t code) {
    QByteArray out;
    put16(out, kVersion);
    put16(out, code);
    put32(out, 0);
    return out;
}

// Reads the operation header; an error text when it is not the expected reply.
QString readHeader(TReader& r, std::uint16_t expectedCode, std::uint32_t& status) {
    // All three fields are read before any check, so a short buffer yields an empty error and the
    // caller tells NeedMore from Error by shortRead. A version of 0x0106 is reported as "0106".
    const std::uint16_t version = r.U16();
    const std::uint16_t code = r.U16();
    status = r.U32();
    if (r.shortRead)
        return {};
    if (version != kVersion)
        return QStringLiteral("unsupported protocol version %1").arg(version, 4, 16, QLatin1Char('0'));
    if (code != expectedCode)
        return QStringLiteral("unexpected reply code %1").arg(code, 4, 16, QLatin1Char('0'));
    return {};
}

// One device record; an error text when a field can never be valid.
QString readDevice(TReader& r, TExportedDevice& d) {
    // Every field is read before any is judged, so a record cut short ends as NeedMore and never
    // as a range error. The fields add up to kDeviceSize: 256 + 32 + 3*4 + 3*2 + 6*1 = 312 bytes.
    if (!r.Text(kPathSize, d.path))
        return QStringLiteral("device path without end");
    if (!r.Text(kBusIdSize, d.busId))
        return QStringLiteral("bus id without end");
    d.busNum = r.U32();
    d.devNum = r.U32();
    d.speed = r.U32();
    d.idVendor = r.U16();
    d.idProduct = r.U16();
    d.bcdDevice = r.U16();
    d.deviceClass = r.U8();
    d.deviceSubClass = r.U8();
    d.deviceProtocol = r.U8();
    d.configurationValue = r.U8();
    d.numConfigurations = r.U8();
    d.numInterfaces = r.U8();
    if (r.shortRead)
        return {};
    if (!IsValidBusId(d.busId))
        return QStringLiteral("invalid bus id");
    if (!IsValidSpeed(d.speed))
        return QStringLiteral("invalid device speed %1").arg(d.speed);
    // DevId packs both numbers into one 32-bit word as bus << 16 | dev, so each must fit in 16
    // bits.
    if (d.busNum > 0xffff || d.devNum > 0xffff)
        return QStringLiteral("bus or device number out of range");
    // This bound also limits the interface loop in ParseDevlistReply to 32 entries per device.
    if (d.numInterfaces > kMaxInterfaces)
        return QStringLiteral("too many interfaces (%1)").arg(d.numInterfaces);
    return {};
}

} // namespace

QByteArray DevlistRequest() {
    return header(kOpReqDevlist);
}

// The id is NUL-padded to 32 bytes: "1-1.2" becomes 5 characters and 27 NULs, making a 40-byte
// request. IsValidBusId keeps the id below 32 characters, so at least one NUL always follows it.
QByteArray ImportRequest(const QString& busId) {
    if (!IsValidBusId(busId))
        return {};
    QByteArray out = header(kOpReqImport);
    QByteArray id = busId.toLatin1();
    id.resize(kBusIdSize, '\0');
    out.append(id);
    return out;
}

TDevlistReply ParseDevlistReply(const QByteArray& data) {
    TDevlistReply reply;
    TReader r(data);
    QString error = readHeader(r, kOpRepDevlist, reply.status);
    // Read even after a header error; its value only counts when the header was good.
    const std::uint32_t count = r.U32();
    if (error.isEmpty() && !r.shortRead) {
        // Status and count are judged before any record, so a refusal or a claim of 1000 devices
        // is an error at once and not NeedMore while waiting for bytes that never come.
        if (reply.status != kStatusOk)
            error = QStringLiteral("server refused the list (status %1)").arg(reply.status);
        else if (count > kMaxDevices)
            error = QStringLiteral("too many devices (%1)").arg(count);
    }
    // Each record is followed by numInterfaces four-byte entries; one device with two interfaces
    // makes a reply of 8 + 4 + 312 + 2*4 = 332 bytes.
    for (std::uint32_t i = 0; error.isEmpty() && !r.shortRead && i < count; ++i) {
        TExportedDevice d;
        error = readDevice(r, d);
        for (int k = 0; error.isEmpty() && !r.shortRead && k < d.numInterfaces; ++k) {
            TUsbInterface itf;
            itf.interfaceClass = r.U8();
            itf.interfaceSubClass = r.U8();
            itf.interfaceProtocol = r.U8();
            r.U8(); // padding
            d.interfaces.push_back(itf);
        }
        // A device is kept only when it and all its interface entries were read in full.
        if (error.isEmpty() && !r.shortRead)
            reply.devices.push_back(std::move(d));
    }
    // An error outranks a short read. A partial list is cleared so callers never see it, and size
    // is set only on Complete, leaving any bytes beyond it to the caller.
    if (!error.isEmpty()) {
        reply.state = TParseState::Error;
        reply.error = error;
        reply.devices.clear();
    } else if (r.shortRead) {
        reply.state = TParseState::NeedMore;
        reply.devices.clear();
    } else {
        reply.state = TParseState::Complete;
        reply.size = static_cast<int>(r.Pos());
    }
    return reply;
}

TImportReply ParseImportReply(const QByteArray& data) {
    TImportReply reply;
    TReader r(data);
    // A refused import is Complete after the 8-byte header, carrying the server's status; an
    // accepted one needs 8 + 312 = 320 bytes, with no interface entries.
    QString error = readHeader(r, kOpRepImport, reply.status);
    // A refusing server sends the header only.
    if (error.isEmpty() && !r.shortRead && reply.status == kStatusOk)
        error = readDevice(r, reply.device);
    if (!error.isEmpty()) {
        reply.state = TParseState::Error;
        reply.error = error;
    } else if (r.shortRead) {
        reply.state = TParseState::NeedMore;
    } else {
        reply.state = TParseState::Complete;
        reply.size = static_cast<int>(r.Pos());
    }
    return reply;
}

bool IsValidBusId(const QString& busId) {
    // \z anchors at the very end, so a trailing newline fails. "1-1.2" matches; "1", "1-" and
    // "1-1." do not. The size test leaves room for the closing NUL in the 32-byte field.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,3}-[0-9]{1,3}(\\.[0-9]{1,3}){0,6}\\z"));
    return busId.size() < kBusIdSize && pattern.match(busId).hasMatch();
}

bool IsValidSpeed(std::uint32_t speed) {
    return speed >= 1 && speed <= 6;
}

QString DeviceDisplayName(const TExportedDevice& device) {
    // Class 0 means the class is given per interface, so the first interface's class is used
    // instead. Import replies carry no interfaces, so such a device stays at 0 and shows as a
    // generic USB device.
    std::uint8_t cls = device.deviceClass;
    if (cls == 0 && !device.interfaces.empty())
        cls = device.interfaces.front().interfaceClass;
    QString kind;
    switch (cls) {
    case 0x02:
    case 0x0a:
        kind = QStringLiteral("Serial device");
        break;
    case 0x03:
        kind = QStringLiteral("HID device");
        break;
    case 0x07:
        kind = QStringLiteral("Printer");
        break;
    case 0x08:
        kind = QStringLiteral("Mass storage");
        break;
    case 0x09:
        kind = QStringLiteral("USB hub");
        break;
    case 0xff:
        kind = QStringLiteral("Vendor device");
        break;
    default:
        kind = QStringLiteral("USB device");
        break;
    }
    // Ids print as four lower-case hex digits, so vendor 0x1a reads 001a.
    return QStringLiteral("%1 %2:%3 (%4)")
        .arg(kind)
        .arg(device.idVendor, 4, 16, QLatin1Char('0'))
        .arg(device.idProduct, 4, 16, QLatin1Char('0'))
        .arg(device.busId);
}

} // namespace usbip
