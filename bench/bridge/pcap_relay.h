#pragma once
// The comparison relay: the plainest libpcap bridge one would write - one
// frame per pcap_next_ex and sendto, one datagram per recv and pcap_inject -
// with the capture settings the baselines recommend (immediate mode, snaplen
// near the largest frame, 4 MiB buffer).

#include <atomic>
#include <netinet/in.h>
#include <string>
#include <thread>

struct pcap;

class PcapRelay {
public:
    ~PcapRelay() { Stop(); }
    // udpFd: a bound UDP socket; frames go to peer, datagrams from anyone are injected.
    bool Start(const std::string& ifName, int udpFd, const sockaddr_in& peer, std::string& error);
    void Stop();

private:
    void captureLoop();
    void receiveLoop();

    pcap* handle_ = nullptr;
    int udpFd_ = -1;
    sockaddr_in peer_{};
    std::atomic<bool> stop_{false};
    std::thread capture_, receive_;
};
