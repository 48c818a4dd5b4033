#pragma once
// Scripted stand-ins for the two things the command processor drives: the
// route program runner and the bridge. Both record what they were asked.

#include "service/host/bridge_port.h"
#include "service/host/route_runner.h"

#include <QStringList>
#include <utility>

struct RecordingRunner : TRouteRunner {
    TRouteRunResult next{true, false, 0, {}, {}};
    QList<QStringList> calls;
    QList<int> timeouts;
    TRouteRunResult Run(const QStringList& argv, int timeoutMs) override {
        calls << argv;
        timeouts << timeoutMs;
        return next;
    }
};

// A bridge whose answers the test sets; it behaves like the real one in what
// the command layer can see (running after a successful start, stopped by Stop).
struct ScriptedBridge : TL2Bridge {
    bool initialized = true;
    bool live = false;
    int startResult = 101;
    bool stopWorks = true;
    QString version = QStringLiteral("libpcap version 1.10.3");
    QString adapters = QStringLiteral("eth0,lo");
    QString macs;
    int stops = 0;
    QStringList startArgs; // partner ip, port, router ip, filter type, filter text, logging

    bool Initialized() const override { return initialized; }
    int StartTAPAdapter(const QString& ip, const QString& port, const QString& router, int filterTyp,
                        const QString& filterTxt, bool logging) override {
        startArgs = {ip, port, router, QString::number(filterTyp), filterTxt, logging ? "1" : "0"};
        if (live)
            return -254;
        if (startResult == 101)
            live = true;
        return startResult;
    }
    bool Stop() override {
        ++stops;
        if (stopWorks)
            live = false;
        return true;
    }
    bool MonLive() const override { return live; }
    QString GetPCAPVersion() const override { return version; }
    QString GetAdapterList() const override { return adapters; }
    QString PartnerMACsCommaText() const override { return macs; }
};
