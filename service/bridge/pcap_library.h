#pragma once
// libpcap, loaded at run time. The service must start and answer its commands
// on a machine without the capture library, so nothing links against it: the
// library is opened by name on first use and kept for the life of the process.
// When it cannot be opened (or lacks a function we need) every user sees
// Loaded() == false and the version text "not loaded!!".

#include <QString>
#include <pcap/pcap.h>

namespace bridge {

class PcapLibrary {
public:
    // The one instance; loads the library on the first call.
    static const PcapLibrary& Get();

    bool Loaded() const { return loaded_; }
    // pcap_lib_version() text, or "not loaded!!".
    QString VersionText() const;
    // Why loading failed ("Cannot load libpcap.so.0.8: ..."), empty when loaded.
    const QString& LoadError() const { return loadError_; }

    // Tests only: the file name to open instead of "libpcap.so.0.8" (for example
    // one that does not exist), applied by the next Get(). Call before any
    // capture object exists; a null name restores the default.
    static void OverrideLibraryNameForTests(const char* fileName);

    // Resolved entry points (valid only when Loaded()).
    decltype(&::pcap_findalldevs) findalldevs = nullptr;
    decltype(&::pcap_freealldevs) freealldevs = nullptr;
    decltype(&::pcap_lib_version) lib_version = nullptr;
    decltype(&::pcap_create) create = nullptr;
    decltype(&::pcap_set_snaplen) set_snaplen = nullptr;
    decltype(&::pcap_set_promisc) set_promisc = nullptr;
    decltype(&::pcap_set_timeout) set_timeout = nullptr;
    decltype(&::pcap_set_immediate_mode) set_immediate_mode = nullptr;
    decltype(&::pcap_set_buffer_size) set_buffer_size = nullptr;
    decltype(&::pcap_activate) activate = nullptr;
    decltype(&::pcap_close) close = nullptr;
    decltype(&::pcap_setnonblock) setnonblock = nullptr;
    decltype(&::pcap_setdirection) setdirection = nullptr;
    decltype(&::pcap_get_selectable_fd) get_selectable_fd = nullptr;
    decltype(&::pcap_dispatch) dispatch = nullptr;
    decltype(&::pcap_inject) inject = nullptr;
    decltype(&::pcap_geterr) geterr = nullptr;
    decltype(&::pcap_datalink) datalink = nullptr;
    decltype(&::pcap_compile) compile = nullptr;
    decltype(&::pcap_setfilter) setfilter = nullptr;
    decltype(&::pcap_freecode) freecode = nullptr;
    decltype(&::pcap_stats) stats = nullptr;

    PcapLibrary(const PcapLibrary&) = delete;
    PcapLibrary& operator=(const PcapLibrary&) = delete;
    ~PcapLibrary();

private:
    explicit PcapLibrary(const char* fileName);
    void* handle_ = nullptr;
    bool loaded_ = false;
    QString loadError_;
};

} // namespace bridge
