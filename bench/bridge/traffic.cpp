#include "traffic.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

constexpr std::uint32_t kMagic = 0x44564e42; // "DVNB"
std::uint32_t g_trial = 0;

using Clock = std::chrono::steady_clock;

void put32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Tag layout after the Ethernet header: magic, trial, sequence.
void tag(Frame& f, std::uint32_t trial, std::uint32_t seq) {
    std::uint8_t* p = f.bytes.data() + f.prefix + 14;
    put32(p, kMagic);
    put32(p + 4, trial);
    put32(p + 8, seq);
}

bool tagged(const std::uint8_t* data, std::size_t len, int prefix, std::uint32_t trial,
            std::uint32_t* seq = nullptr) {
    const std::size_t at = static_cast<std::size_t>(prefix) + 14;
    if (len < at + 12 || get32(data + at) != kMagic || get32(data + at + 4) != trial)
        return false;
    if (seq)
        *seq = get32(data + at + 8);
    return true;
}

void sendOne(const Source& src, const Frame& f) {
    if (src.udp) {
        ::sendto(src.fd, f.bytes.data(), f.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&src.to),
                 sizeof src.to);
    } else {
        [[maybe_unused]] const ssize_t n = ::write(src.fd, f.bytes.data(), f.bytes.size());
    }
}

void sleepUntil(Clock::time_point t) {
    const auto left = t - Clock::now();
    if (left > std::chrono::microseconds(20))
        std::this_thread::sleep_for(left);
}

// Offers count frames at rate in bursts every 100 us; returns the seconds taken.
double offer(const Source& src, Frame& f, std::uint32_t trial, std::uint64_t count, double rate) {
    constexpr double kBurstSeconds = 100e-6;
    const auto perBurst = static_cast<std::uint64_t>(std::max(1.0, rate * kBurstSeconds));
    const auto period = std::chrono::duration<double>(static_cast<double>(perBurst) / rate);
    const auto t0 = Clock::now();
    auto next = t0;
    std::uint64_t seq = 0;
    while (seq < count) {
        for (std::uint64_t i = 0; i < perBurst && seq < count; ++i, ++seq) {
            tag(f, trial, static_cast<std::uint32_t>(seq));
            sendOne(src, f);
        }
        next += std::chrono::duration_cast<Clock::duration>(period);
        sleepUntil(next);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void drainQuietly(const Sink& sink) {
    std::uint8_t buf[65536];
    while (::recv(sink.fd, buf, sizeof buf, MSG_DONTWAIT) > 0 ||
           (!sink.udp && ::read(sink.fd, buf, sizeof buf) > 0)) {
    }
}

} // namespace

Frame MakeFrame(int len, bool vxlan, std::uint8_t srcLast, std::uint16_t etherType) {
    Frame f;
    f.prefix = vxlan ? 8 : 0;
    f.bytes.assign(static_cast<std::size_t>(f.prefix + len), 0);
    std::uint8_t* e = f.bytes.data() + f.prefix;
    if (vxlan) {
        f.bytes[0] = 0x08; // VNI present
        f.bytes[6] = 42;   // VNI 42 (bytes 4..6)
    }
    const std::uint8_t dst[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
    const std::uint8_t src[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, srcLast};
    std::memcpy(e, dst, 6);
    std::memcpy(e + 6, src, 6);
    e[12] = static_cast<std::uint8_t>(etherType >> 8);
    e[13] = static_cast<std::uint8_t>(etherType & 0xff);
    return f;
}

TrialResult RunTrial(const Source& src, const Sink& sink, Frame frame, double rate, double seconds) {
    drainQuietly(sink);
    const std::uint32_t trial = ++g_trial;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> received{0};
    std::thread counter([&] {
        constexpr unsigned kBatch = 64;
        static thread_local std::uint8_t bufs[kBatch][2048];
        iovec iov[kBatch];
        mmsghdr msgs[kBatch];
        pollfd p{sink.fd, POLLIN, 0};
        std::uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (::poll(&p, 1, 5) <= 0)
                continue;
            if (sink.udp) {
                for (unsigned i = 0; i < kBatch; ++i) {
                    iov[i] = {bufs[i], sizeof bufs[i]};
                    msgs[i] = {};
                    msgs[i].msg_hdr.msg_iov = &iov[i];
                    msgs[i].msg_hdr.msg_iovlen = 1;
                }
                const int got = ::recvmmsg(sink.fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
                for (int i = 0; i < got; ++i)
                    n += tagged(bufs[i], msgs[i].msg_len, sink.prefix, trial);
            } else {
                for (;;) {
                    const ssize_t got = ::read(sink.fd, bufs[0], sizeof bufs[0]);
                    if (got <= 0)
                        break;
                    n += tagged(bufs[0], static_cast<std::size_t>(got), sink.prefix, trial);
                }
            }
        }
        received = n;
    });
    TrialResult r;
    r.sent = static_cast<std::uint64_t>(rate * seconds);
    r.seconds = offer(src, frame, trial, r.sent, rate);
    std::this_thread::sleep_for(std::chrono::milliseconds(60)); // frames still in flight
    stop = true;
    counter.join();
    r.received = received;
    return r;
}

double FindNoDropRate(const Source& src, const Sink& sink, const Frame& frame, double maxRate, int steps,
                      double trialSeconds) {
    RunTrial(src, sink, frame, 10000, 0.05); // warm-up: learning, caches
    double lo = 0, hi = maxRate, best = 0;
    for (int i = 0; i < steps; ++i) {
        const double mid = i == 0 ? hi : (lo + hi) / 2;
        const TrialResult r = RunTrial(src, sink, frame, mid, trialSeconds);
        if (r.noDrop()) {
            best = std::max(best, std::min(mid, r.rate()));
            lo = mid;
            if (i == 0)
                break;
        } else {
            hi = mid;
        }
    }
    return best;
}

Latency MeasureLatency(const Source& src, const Sink& sink, Frame frame, int samples) {
    drainQuietly(sink);
    const std::uint32_t trial = ++g_trial;
    std::vector<double> us;
    Latency out;
    std::uint8_t buf[65536];
    for (int i = 0; i < samples; ++i) {
        tag(frame, trial, static_cast<std::uint32_t>(i));
        const auto t0 = Clock::now();
        sendOne(src, frame);
        bool seen = false;
        while (!seen) {
            pollfd p{sink.fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                break;
            const ssize_t n =
                sink.udp ? ::recv(sink.fd, buf, sizeof buf, MSG_DONTWAIT) : ::read(sink.fd, buf, sizeof buf);
            std::uint32_t seq = 0;
            if (n > 0 && tagged(buf, static_cast<std::size_t>(n), sink.prefix, trial, &seq) &&
                seq == static_cast<std::uint32_t>(i)) {
                us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                seen = true;
            }
        }
        if (!seen)
            ++out.lost;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (us.empty())
        return out;
    std::sort(us.begin(), us.end());
    out.p50us = us[us.size() / 2];
    out.p99us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    return out;
}

double CpuWhileOffering(const Source& src, Frame frame, double rate, double seconds) {
    auto cpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    };
    const double c0 = cpu();
    offer(src, frame, ++g_trial, static_cast<std::uint64_t>(rate * seconds), rate);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return cpu() - c0;
}

} // namespace bench
