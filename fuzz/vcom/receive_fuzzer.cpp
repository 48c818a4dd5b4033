// One input = a TCP byte stream from the device, cut into segments. The first
// byte chooses the segment size and how many bytes the port accepts; the
// channel must take exactly the complete frames, never more than the look-ahead,
// and deliver their data to the port in order.
#include "client/vcom/vcom_channel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace vcom;

namespace {
struct TSinkIo : IVcomChannelIo {
    QByteArray toApp;
    qint64 accepts = -1;
    qint64 PortRead(char*, qint64) override { return 0; }
    qint64 PortWrite(const QByteArray& d) override {
        const qint64 k = accepts < 0 ? d.size() : std::min<qint64>(accepts, d.size());
        toApp.append(d.left(k));
        return k;
    }
    void PortSetLines(const TLineStates&) override {}
    bool LinkUp() const override { return true; }
    bool LinkSend(const QByteArray&) override { return true; }
    void Debug(const QString&) override {}
    void Error(const QString&) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const int segment = 1 + (data[0] & 0x3f) * 97;
    TSinkIo io;
    io.accepts = (data[0] & 0x40) ? 3 : -1;
    TVcomChannel ch(1, io);
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    QByteArray pending;
    qsizetype fed = 0;
    while (fed < stream.size() || !pending.isEmpty()) {
        const qsizetype n = std::min<qsizetype>(segment, stream.size() - fed);
        pending.append(stream.mid(fed, n));
        fed += n;
        int taken = 0;
        const TNetResult r = ch.NetData(pending, taken);
        if (taken < 0 || taken > kLookAhead || taken > pending.size())
            __builtin_trap();
        if (r == TNetResult::Oversize)
            break;
        if (taken == 0 && fed >= stream.size())
            break;
        pending.remove(0, taken);
    }
    if (io.accepts < 0 && io.toApp.size() > stream.size())
        __builtin_trap();
    return 0;
}
