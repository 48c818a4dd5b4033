/*
 * Relays frames between a TAP and a UDP socket with two threads: captureLoop sends each captured
 * frame as one datagram to peer_, and receiveLoop injects each datagram it receives as one frame.
 * Start creates and activates the capture handle before either thread starts. Stop sets stop_,
 * breaks the capture wait, joins both threads and only then closes the handle, because both
 * threads use it.
 */
#include "bench/bridge/pcap_relay.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <sys/socket.h>

bool PcapRelay::Start(const std::string& ifName, int udpFd, const sockaddr_in& peer, std::string& error) {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    handle_ = pcap_create(ifName.c_str(), errbuf);
    if (!handle_) {
        error = errbuf;
        return false;
    }
    // A snaplen of 1600 keeps the whole of a 1500-byte frame, so the relay forwards full frames
    // and never cut ones.
    pcap_set_snaplen(handle_, 1600);
    pcap_set_promisc(handle_, 1);
    pcap_set_timeout(handle_, 100);
    pcap_set_immediate_mode(handle_, 1);
    pcap_set_buffer_size(handle_, 4 * 1024 * 1024);
    if (pcap_activate(handle_) < 0) {
        error = pcap_geterr(handle_);
        pcap_close(handle_);
        handle_ = nullptr;
        return false;
    }
    udpFd_ = udpFd;
    peer_ = peer;
    stop_ = false;
    capture_ = std::thread([this] { captureLoop(); });
    receive_ = std::thread([this] { receiveLoop(); });
    return true;
}

void PcapRelay::Stop() {
    stop_ = true;
    if (handle_)
        pcap_breakloop(handle_);
    if (capture_.joinable())
        capture_.join();
    if (receive_.joinable())
        receive_.join();
    if (handle_) {
        pcap_close(handle_);
        handle_ = nullptr;
    }
}

void PcapRelay::captureLoop() {
    pcap_pkthdr* h = nullptr;
    const u_char* bytes = nullptr;
    while (!stop_) {
        const int r = pcap_next_ex(handle_, &h, &bytes);
        if (r == 1)
            ::sendto(udpFd_, bytes, h->caplen, 0, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
        else if (r < 0)
            break;
    }
}

void PcapRelay::receiveLoop() {
    unsigned char buf[4096];
    pollfd p{udpFd_, POLLIN, 0};
    while (!stop_) {
        // The 100 ms poll timeout means receiveLoop notices stop_ within about that time even when
        // no datagram arrives.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(udpFd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            pcap_inject(handle_, buf, static_cast<size_t>(n));
    }
}
