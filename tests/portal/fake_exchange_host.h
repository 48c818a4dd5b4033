/*
 * Fakes for the three services TVelnorExchange talks to, so tests can script what the portal
 * answers and check what the exchange does in response. FakeVcom and FakeUsb each hold a reference
 * to the host's events list, so route commands, bridge starts, messages, timers, COM and USB calls
 * all land in one list and a test can check their relative order. The four portal getters all go
 * through request(), which records the name and hands out the scripted answers. ExchangeFixture
 * builds the host first, then binds the fakes and the exchange to it.
 */
#pragma once
// A recording host for TVelnorExchange: scripted portal answers, and every
// service command, message, timer start and device service call in one ordered
// list of events.

#include "client/portal/velnor_exchange.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <utility>

namespace portal_test {

using TAnswer = std::pair<int, QString>; // result code, payload

// Tests set answers, settings and bridgeResult before running the exchange, then read events,
// requests, logs and messages afterwards.
struct FakeExchangeHost : IVelnorExchangeHost {
    // Answers per request; the last one repeats when the queue runs dry.
    std::map<QString, std::deque<TAnswer>> answers;
    QStringList
        events; // "route add ...", "l2ovl3_start ...", "message ...", "timer ...", "usb ...", "vcom ..."
    QStringList requests; // the portal requests made
    QStringList logs;
    QStringList messages;
    TExchangeSettings settings;
    // What every L2ovL3_Start call returns; set it before the call to script a failed bridge
    // start.
    int bridgeResult = 1;

    // Calls for the same request queue up in order. For example, answer("getinfo", 0, "x") then
    // answer("getinfo", -1) gives 0 with "x" on the first call, then -1 on the second and every
    // later call.
    void answer(const QString& request, int code, const QString& payload = QString()) {
        answers[request].push_back({code, payload});
    }
    // The name is recorded even when nothing is scripted. An unscripted name returns -255 and
    // leaves ret unchanged; operator[] also leaves an empty queue in the map for that name.
    int request(const QString& name, QString& ret) {
        requests.append(name);
        auto& q = answers[name];
        if (q.empty())
            return -255;
        const TAnswer a = q.front();
        if (q.size() > 1)
            q.pop_front();
        ret = a.second;
        return a.first;
    }
    std::function<void()> duringGetInfo; // runs inside the request (events arrive there)
    // The hook runs before "getinfo" is recorded and answered, so anything it appends to events
    // comes ahead of whatever the exchange does with the answer.
    int GetInfoVelnor(const QString&, QString& ret) override {
        if (duringGetInfo)
            duringGetInfo();
        return request(QStringLiteral("getinfo"), ret);
    }
    int GetDeviceInfoVelnor(const QString&, QString& ret) override {
        return request(QStringLiteral("device"), ret);
    }
    int GetDeviceUSBInfoVelnor(const QString&, QString& ret) override {
        return request(QStringLiteral("device_usb"), ret);
    }
    int GetLANRoutesInfoVelnor(const QString&, QString& ret) override {
        return request(QStringLiteral("device_lanroutes"), ret);
    }
    // The command is kept as given, so routes() only finds it if it contains "route ".
    void RouteExecute(const QString& command) override { events.append(command); }
    int L2ovL3_Start(const QString& ip, const QString& port, const QString& router, const QString& type,
                     const QString& text, const QString& logging) override {
        // The six arguments are joined in call order with commas after the "l2ovl3_start " prefix.
        events.append(QStringLiteral("l2ovl3_start ") +
                      QStringList{ip, port, router, type, text, logging}.join(','));
        return bridgeResult;
    }
    void L2ovL3_Stop() override { events.append(QStringLiteral("l2ovl3_stop")); }
    void ReportUsbState() override { events.append(QStringLiteral("report usb")); }
    // The text goes only to messages; events gets a bare "message" marker, so order checks don't
    // depend on the wording.
    void ErrorMessages(const QString& text) override {
        messages.append(text);
        events.append(QStringLiteral("message"));
    }
    void Log(const QString& line) override { logs.append(line); }
    void StartTimer(TExchangeTimer t) override {
        // Any timer other than ConnectUoIP is recorded as DisConnectAllUoIP.
        events.append(t == TExchangeTimer::ConnectUoIP ? QStringLiteral("timer ConnectUoIP")
                                                       : QStringLiteral("timer DisConnectAllUoIP"));
    }
    TExchangeSettings Settings() const override { return settings; }

    // QStringList::filter matches substrings, so this returns, in order, every event containing
    // "route " anywhere in it.
    QStringList routes() const { return events.filter(QStringLiteral("route ")); }
};

// Connect and disconnect flip ok1 and ok2, so TCP_ConnectionOK1/2 report the state left by the
// exchange's own calls; both start out false.
struct FakeVcom : IVcomController {
    QStringList& events;
    bool ok1 = false, ok2 = false;
    explicit FakeVcom(QStringList& e) : events(e) {}
    void SetChannels(const TChannel& c1, const TChannel& c2, const QString& address) override {
        // Only the two active flags and the address are recorded.
        events.append(QStringLiteral("vcom settings %1,%2,%3").arg(c1.active).arg(c2.active).arg(address));
    }
    bool TCP_ConnectionOK1() const override { return ok1; }
    bool TCP_ConnectionOK2() const override { return ok2; }
    void TCP_Connect1() override {
        events.append(QStringLiteral("vcom connect 1"));
        ok1 = true;
    }
    void TCP_Connect2() override {
        events.append(QStringLiteral("vcom connect 2"));
        ok2 = true;
    }
    void TCP_DisConnect1() override {
        events.append(QStringLiteral("vcom disconnect 1"));
        ok1 = false;
    }
    void TCP_DisConnect2() override {
        events.append(QStringLiteral("vcom disconnect 2"));
        ok2 = false;
    }
};

// StartUSBoverIP always succeeds and sets connected; only StopUSBoverIP clears it,
// StopSingleUSBoverIP does not.
struct FakeUsb : IUsbOverIp {
    QStringList& events;
    bool connected = false;
    explicit FakeUsb(QStringList& e) : events(e) {}
    bool StartUSBoverIP(const QString& address, const QString& ports) override {
        events.append(QStringLiteral("usb start ") + address + QLatin1Char(' ') + ports);
        connected = true;
        return true;
    }
    void StopSingleUSBoverIP(const QString& port) override {
        events.append(QStringLiteral("usb stop ") + port);
    }
    void StopUSBoverIP() override {
        events.append(QStringLiteral("usb stop all"));
        connected = false;
    }
    void Find(const QString& address) override { events.append(QStringLiteral("usb find ") + address); }
    bool VUSBoverIPConnected() const override { return connected; }
};

// The exchange over the fakes, with both virtual COM channels configured active.
struct ExchangeFixture {
    // Declaration order matters: host must come before vcom, usb and ex, because they are built
    // with references to host and host.events.
    FakeExchangeHost host;
    FakeVcom vcom{host.events};
    FakeUsb usb{host.events};
    TMainState st;
    TVelnorExchange ex{host, vcom, usb, st};

    // Settings() returns a fresh copy on each call, so the values set here, after ex is built,
    // reach the exchange whenever it calls Settings().
    ExchangeFixture() {
        host.settings.serverVersion = QStringLiteral("1");
        host.settings.vcom1 = {QStringLiteral("7001"), QStringLiteral("ttyV0"), true};
        host.settings.vcom2 = {QStringLiteral("7002"), QStringLiteral("ttyV1"), true};
        st.working_username = QStringLiteral("user@account");
    }
};

} // namespace portal_test
