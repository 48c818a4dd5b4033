/*
 * Loads libpcap by file name at run time and resolves every entry point the bridge calls into the
 * function-pointer members of one process-wide PcapLibrary. Get() builds that instance lazily
 * under a mutex from the current file name. The test override swaps the name and drops the
 * instance, so the next Get() loads again. If the library is missing or any symbol is missing,
 * Loaded() stays false, the handle is released and the first failure is kept in LoadError().
 */
#include "service/bridge/pcap_library.h"

#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <string>

namespace bridge {

namespace {
constexpr char kDefaultName[] = "libpcap.so.0.8";

// Guards both g_name and g_instance; Get and the test override both take it, so a load never races
// a name change.
std::mutex g_mutex;
std::string g_name = kDefaultName;
std::unique_ptr<PcapLibrary> g_instance;
} // namespace

const PcapLibrary& PcapLibrary::Get() {
    std::lock_guard lock(g_mutex);
    if (!g_instance)
        g_instance.reset(new PcapLibrary(g_name.c_str()));
    return *g_instance;
}

void PcapLibrary::OverrideLibraryNameForTests(const char* fileName) {
    std::lock_guard lock(g_mutex);
    g_name = fileName ? fileName : kDefaultName;
    // Dropping the instance makes the next Get() construct a fresh one from the new name.
    g_instance.reset();
}

PcapLibrary::PcapLibrary(const char* fileName) {
    // RTLD_NOW resolves all of the library's own symbols at open time, so a broken install fails
    // here rather than at the first capture call; RTLD_LOCAL keeps its symbols out of the global
    // namespace.
    handle_ = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // glibc keeps the dlerror text per thread.
        const char* err = ::dlerror(); // NOLINT(concurrency-mt-unsafe)
        loadError_ = QStringLiteral("Cannot load %1: %2")
                         .arg(QString::fromLocal8Bit(fileName), QString::fromLocal8Bit(err ? err : "?"));
        return;
    }
    bool all = true;
    // Stores each result even when null. Only the first missing name goes into loadError_; later
    // ones just clear all.
    auto resolve = [&](auto& fn, const char* symbol) {
        void* p = ::dlsym(handle_, symbol);
        if (!p) {
            all = false;
            if (loadError_.isEmpty())
                loadError_ = QStringLiteral("Cannot load %1: %2 missing")
                                 .arg(QString::fromLocal8Bit(fileName), QString::fromLatin1(symbol));
        }
        // Casts the void* to the member's own function-pointer type, taken from the reference
        // through decltype.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    resolve(findalldevs, "pcap_findalldevs");
    resolve(freealldevs, "pcap_freealldevs");
    resolve(lib_version, "pcap_lib_version");
    resolve(create, "pcap_create");
    resolve(set_snaplen, "pcap_set_snaplen");
    resolve(set_promisc, "pcap_set_promisc");
    resolve(set_timeout, "pcap_set_timeout");
    resolve(set_immediate_mode, "pcap_set_immediate_mode");
    resolve(set_buffer_size, "pcap_set_buffer_size");
    resolve(activate, "pcap_activate");
    resolve(close, "pcap_close");
    resolve(setnonblock, "pcap_setnonblock");
    resolve(setdirection, "pcap_setdirection");
    resolve(get_selectable_fd, "pcap_get_selectable_fd");
    resolve(dispatch, "pcap_dispatch");
    resolve(inject, "pcap_inject");
    resolve(geterr, "pcap_geterr");
    resolve(datalink, "pcap_datalink");
    resolve(compile, "pcap_compile");
    resolve(setfilter, "pcap_setfilter");
    resolve(freecode, "pcap_freecode");
    resolve(stats, "pcap_stats");
    loaded_ = all;
    // One missing symbol makes the whole library unusable: the handle is closed and the members
    // count as invalid because Loaded() is false.
    if (!loaded_) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

// The library stays mapped until the process ends: a capture thread of a
// released monitor may still be returning from it, and dlclose buys nothing.
PcapLibrary::~PcapLibrary() = default;

QString PcapLibrary::VersionText() const {
    // lib_version is only called when every symbol resolved, so it is not null here.
    if (!loaded_)
        return QStringLiteral("not loaded!!");
    return QString::fromLatin1(lib_version());
}

} // namespace bridge
