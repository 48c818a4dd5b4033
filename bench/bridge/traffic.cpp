/*
 * Generates paced, tagged frames into one path and counts or times their arrival at its far end.
 * RunTrial pairs offer, which sends a burst every 100 us, with a counter thread that reads the
 * sink and counts only frames whose tag carries the current trial number. FindNoDropRates and
 * MeasureLatencies build on this, and CpuWhileOffering uses offer alone. g_trial is shared state:
 * each trial, each latency contender and each CPU run takes a fresh number, and RunTrial and
 * MeasureLatencies also empty the sink first, so late frames from earlier trials do not count.
 */
#include "bench/bridge/traffic.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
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
// A plain counter and not an atomic, so trials must be started from one thread at a time.
std::uint32_t g_trial = 0;

using Clock = std::chrono::steady_clock;

// Host byte order is used on both sides, and tag and tagged agree because sender and sink run on
// the same machine.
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
    // The tag follows the 14-byte Ethernet header and any prefix: bytes 14 to 25 of a plain frame
    // and 22 to 33 of a VXLAN one, so even a 64-byte frame has room for it.
    std::uint8_t* p = f.bytes.data() + f.prefix + 14;
    put32(p, kMagic);
    put32(p + 4, trial);
    put32(p + 8, seq);
}

bool tagged(const std::uint8_t* data, std::size_t len, int prefix, std::uint32_t trial,
            std::uint32_t* seq = nullptr) {
    const std::size_t at = static_cast<std::size_t>(prefix) + 14;
    // A datagram too short to hold the tag, or one with another magic or trial, is not counted.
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
        // The result is ignored, so offer counts a frame as sent once it has been handed to
        // sendOne.
        [[maybe_unused]] const ssize_t n = ::write(src.fd, f.bytes.data(), f.bytes.size());
    }
}

void sleepUntil(Clock::time_point t) {
    const auto left = t - Clock::now();
    // A wait of 20 us or less returns at once. next keeps its own schedule, so after a late burst
    // the following ones come sooner and the average rate holds.
    if (left > std::chrono::microseconds(20))
        std::this_thread::sleep_for(left);
}

// Offers up to count frames at rate in bursts every 100 us, for at most the
// time that takes at that rate (a generator that cannot keep up sends fewer);
// returns the seconds taken and sets sent.
double offer(const Source& src, Frame& f, std::uint32_t trial, std::uint64_t count, double rate,
             std::uint64_t& sent) {
    constexpr double kBurstSeconds = 100e-6;
    // For example, 50,000 frames/s gives 5 frames per burst with a 100 us period. 2,000 frames/s
    // gives 0.2, which is raised to 1 frame every 500 us.
    const auto perBurst = static_cast<std::uint64_t>(std::max(1.0, rate * kBurstSeconds));
    const auto period = std::chrono::duration<double>(static_cast<double>(perBurst) / rate);
    const auto t0 = Clock::now();
    // The deadline is count divided by rate: 25,000 frames at 50,000/s gives 0.5 s. A generator
    // that falls behind stops there with sent below count.
    const auto deadline = t0 + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(count) / rate));
    auto next = t0;
    std::uint64_t seq = 0;
    while (seq < count && Clock::now() < deadline) {
        for (std::uint64_t i = 0; i < perBurst && seq < count; ++i, ++seq) {
            tag(f, trial, static_cast<std::uint32_t>(seq));
            sendOne(src, f);
        }
        next += std::chrono::duration_cast<Clock::duration>(period);
        sleepUntil(next);
    }
    sent = seq;
    // The time includes the last sleep. TrialResult::rate() divides sent by it.
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void drainQuietly(const Sink& sink) {
    std::uint8_t buf[65536];
    // A UDP sink is emptied with recv and a TAP with read, until neither returns data.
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
    // The EtherType is stored in network byte order: 0x8892 becomes 0x88 then 0x92.
    e[12] = static_cast<std::uint8_t>(etherType >> 8);
    e[13] = static_cast<std::uint8_t>(etherType & 0xff);
    return f;
}

TrialResult RunTrial(const Source& src, const Sink& sink, Frame frame, double rate, double seconds) {
    drainQuietly(sink);
    // A fresh trial number, so any frame of an earlier trial that is still in flight fails the
    // check in tagged.
    const std::uint32_t trial = ++g_trial;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> received{0};
    std::thread counter([&] {
        constexpr unsigned kBatch = 64;
        // 64 buffers of 2048 bytes, 128 KiB in all, are kept off the counter thread's stack.
        static thread_local std::uint8_t bufs[kBatch][2048];
        iovec iov[kBatch];
        mmsghdr msgs[kBatch];
        pollfd p{sink.fd, POLLIN, 0};
        std::uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (::poll(&p, 1, 5) <= 0)
                continue;
            if (sink.udp) {
                // The headers are reset before each call because recvmmsg writes msg_len and the
                // header fields.
                for (unsigned i = 0; i < kBatch; ++i) {
                    iov[i] = {bufs[i], sizeof bufs[i]};
                    msgs[i] = {};
                    msgs[i].msg_hdr.msg_iov = &iov[i];
                    msgs[i].msg_hdr.msg_iovlen = 1;
                }
                // This takes up to 64 datagrams per call. msg_len gives each one's length for the
                // tag check.
                const int got = ::recvmmsg(sink.fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
                for (int i = 0; i < got; ++i)
                    n += tagged(bufs[i], msgs[i].msg_len, sink.prefix, trial);
            } else {
                // A TAP delivers one frame per read, so this reads until read returns nothing
                // more.
                for (;;) {
                    const ssize_t got = ::read(sink.fd, bufs[0], sizeof bufs[0]);
                    if (got <= 0)
                        break;
                    n += tagged(bufs[0], static_cast<std::size_t>(got), sink.prefix, trial);
                }
            }
        }
        // The count is stored once after the loop. RunTrial reads it only after join.
        received = n;
    });
    TrialResult r;
    r.seconds = offer(src, frame, trial, static_cast<std::uint64_t>(rate * seconds), rate, r.sent);
    // 60 ms lets frames still in the path arrive before the counter stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(60)); // frames still in flight
    stop = true;
    counter.join();
    r.received = received;
    return r;
}

void FindNoDropRates(std::vector<Contender>& cs, double minRate, double maxRate, int steps,
                     double trialSeconds) {
    // Each contender has its own bracket, so one path's result never narrows another's.
    std::vector<double> lo(cs.size(), minRate), hi(cs.size(), maxRate);
    for (Contender& c : cs) {
        // The warm-up trial's result is discarded, and result starts at 0 for the search.
        RunTrial(c.src, c.sink, c.frame, 10000, 0.05); // warm-up: learning, caches
        c.result = 0;
    }
    for (int i = 0; i < steps; ++i) {
        for (std::size_t k = 0; k < cs.size(); ++k) {
            Contender& c = cs[k];
            // The first step tries maxRate itself. Later steps use the geometric mean: lo 2,000
            // and hi 1.5e6 give about 54,772.
            const double rate = i == 0 ? hi[k] : std::sqrt(lo[k] * hi[k]);
            const TrialResult r = RunTrial(c.src, c.sink, c.frame, rate, trialSeconds);
            if (r.noDrop()) {
                // The lower of the offered rate and the rate actually sent is kept: offering 1.5e6
                // while sending only 400,000/s records 400,000.
                c.result = std::max(c.result, std::min(rate, r.rate()));
                lo[k] = rate;
                if (i == 0)
                    hi[k] = rate; // the generator's ceiling passed: nothing above to find
            } else {
                hi[k] = rate;
            }
        }
    }
}

std::vector<Latency> MeasureLatencies(std::vector<Contender>& cs, int samples) {
    std::vector<std::vector<double>> us(cs.size());
    std::vector<Latency> out(cs.size());
    std::vector<std::uint32_t> trial(cs.size());
    for (std::size_t k = 0; k < cs.size(); ++k) {
        drainQuietly(cs[k].sink);
        trial[k] = ++g_trial;
    }
    std::uint8_t buf[65536];
    for (int i = 0; i < samples; ++i) {
        for (std::size_t k = 0; k < cs.size(); ++k) {
            Contender& c = cs[k];
            // The sequence number is the sample index, so a reply left over from an earlier sample
            // is skipped.
            tag(c.frame, trial[k], static_cast<std::uint32_t>(i));
            const auto t0 = Clock::now();
            sendOne(c.src, c.frame);
            bool seen = false;
            while (!seen) {
                pollfd p{c.sink.fd, POLLIN, 0};
                // A frame not seen within 100 ms of the last wake-up counts as lost.
                if (::poll(&p, 1, 100) <= 0)
                    break;
                const ssize_t n = c.sink.udp ? ::recv(c.sink.fd, buf, sizeof buf, MSG_DONTWAIT)
                                             : ::read(c.sink.fd, buf, sizeof buf);
                std::uint32_t seq = 0;
                if (n > 0 && tagged(buf, static_cast<std::size_t>(n), c.sink.prefix, trial[k], &seq) &&
                    seq == static_cast<std::uint32_t>(i)) {
                    us[k].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                    seen = true;
                }
            }
            if (!seen)
                ++out[k].lost;
            // The 50 us gap keeps one path's frame from overlapping the next path's.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    for (std::size_t k = 0; k < cs.size(); ++k) {
        std::vector<double>& v = us[k];
        if (v.empty())
            continue;
        std::sort(v.begin(), v.end());
        out[k].p50us = v[v.size() / 2];
        // For 2000 samples the p99 index is 1980. The min keeps small sets in range: 50 samples
        // give index 49.
        out[k].p99us = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    }
    return out;
}

double CpuWhileOffering(const Source& src, Frame frame, double rate, double seconds) {
    auto cpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        // User plus system time of the whole process, so every thread in this process counts,
        // including any forwarding thread.
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    };
    const double c0 = cpu();
    std::uint64_t sent = 0;
    offer(src, frame, ++g_trial, static_cast<std::uint64_t>(rate * seconds), rate, sent);
    // The 50 ms pause lets work on the last frames still be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return cpu() - c0;
}

} // namespace bench
