#pragma once
// The layer-2-over-layer-3 bridge of the service: captures frames on the VPN's
// TAP adapter, sends selected ones to a partner over UDP and injects the
// partner's frames. Created once at service start; Init runs one second later.
//
// Threads: Init/StartTAPAdapter/Stop/PartnerMACsCommaText on the service's main
// thread; the capture thread and the UDP listener thread live inside.

#include "shared/U_log.h"

#include <QString>
#include <memory>

class TForm_L2ovL3 {
public:
    TForm_L2ovL3();
    ~TForm_L2ovL3();
    TForm_L2ovL3(const TForm_L2ovL3&) = delete;
    TForm_L2ovL3& operator=(const TForm_L2ovL3&) = delete;

    // The two traffic logs ("l2ovl3data.txt", "l2ovl3_l2.txt"); the service opens
    // them first thing at start and closes them last thing at stop.
    void LogDOpen(const QString& file);
    void LogDClose();
    void LogDAdd(const QString& text);
    void LogLOpen(const QString& file);
    void LogLClose();
    void LogLAdd(const QString& text);

    bool Init();
    bool Initialized() const;

    // 101 started; -254 already running; -252 no TAP adapter; Start() + 100 otherwise
    // (-154 adapter without IPv4 address, -153 already running, -152 capture did not
    // open, -151 error while starting). Also -250 before Init has run and -251
    // when the capture library is not loaded.
    int StartTAPAdapter(const QString& partnerIp, const QString& partnerPort, const QString& routerIp,
                        int filterTyp, const QString& filterTxt, bool logging);
    bool Stop();
    bool MonLive() const;

    // Version text of the capture library, or "not loaded!!" when it cannot be loaded.
    QString GetPCAPVersion() const;
    // Adapter descriptions as comma text.
    QString GetAdapterList() const;
    // Learned partner MACs (01-23-45-67-89-AB) as comma text, in learning order.
    QString PartnerMACsCommaText() const;
    // The capture component's last failure text (what the bridge window's log
    // area showed), e.g. why the capture did not open; empty when none.
    QString LastCaptureError() const;

    // On by default: the capture handle gets a kernel filter that passes only
    // the four bridged EtherTypes and UDP from the adapter's address, so other
    // traffic never reaches the capture thread. Off: every frame is decoded and
    // dismissed in user space (the benchmark compares both). Read by the next start.
    void SetKernelFilter(bool on);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
