#pragma once
// Traffic for the bridge benchmark: a paced frame generator, a counting sink,
// the no-drop-rate search, one-frame latency and CPU per frame. Frames carry a
// tag (trial number and sequence) so stragglers of earlier trials never count.

#include <cstdint>
#include <netinet/in.h>
#include <vector>

namespace bench {

// Where frames enter a path: a TAP's wire end (write) or a UDP socket (sendto).
struct Source {
    int fd = -1;
    bool udp = false;
    sockaddr_in to{}; // for udp
    int prefix = 0;   // bytes in front of the Ethernet frame (8 for VXLAN)
};

// Where they leave it.
struct Sink {
    int fd = -1;
    bool udp = false;
    int prefix = 0;
};

struct Frame {
    std::vector<std::uint8_t> bytes; // prefix + Ethernet frame
    int prefix = 0;
};

// An 0x8892 frame of len bytes (without prefix) to the PROFINET group address;
// vxlan: with a VXLAN header (VNI 42) in front.
Frame MakeFrame(int len, bool vxlan, std::uint8_t srcLast, std::uint16_t etherType = 0x8892);

struct TrialResult {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    double seconds = 0; // generator time
    double rate() const { return seconds > 0 ? static_cast<double>(sent) / seconds : 0; }
    bool noDrop() const {
        return sent > 0 && static_cast<double>(received) >= 0.999 * static_cast<double>(sent);
    }
};

// Offers frames at rate for seconds and counts what arrives.
TrialResult RunTrial(const Source& src, const Sink& sink, Frame frame, double rate, double seconds);
// One path in a comparison: where its frames go in and come out.
struct Contender {
    Source src;
    Sink sink;
    Frame frame;
    double result = 0; // no-drop rate found
};

// Highest rate (frames/s) with at most 0.1 % loss for each contender: a
// bisection on a logarithmic scale between minRate and maxRate. The
// contenders' trials alternate, so a machine that gets busier or quieter
// during the run affects all of them alike.
void FindNoDropRates(std::vector<Contender>& contenders, double minRate, double maxRate, int steps,
                     double trialSeconds);

struct Latency {
    double p50us = 0;
    double p99us = 0;
    int lost = 0;
};
// One frame in flight at a time: time from handing it in to seeing it out;
// the contenders take turns frame by frame.
std::vector<Latency> MeasureLatencies(std::vector<Contender>& contenders, int samples);

// CPU seconds of this whole process (all threads, user + system) while offering
// frames at rate for seconds (nothing is counted at the far end).
double CpuWhileOffering(const Source& src, Frame frame, double rate, double seconds);

} // namespace bench
