/*
 * Implements IUsbLibrary from a scripted device list that the test fills in. Each override answers
 * by index into devices. The calls list records enumerate, release, add, start, stop and remove in
 * the order they arrive, so a test can compare the whole sequence. Start and stop rewrite a
 * device's known, state and host fields, so later state queries see what they did. The duringStart
 * hook lets a test run code in the middle of a start, and stateCallsWhileStarting counts the state
 * queries made in that window. FireCallback runs whatever callback the code under test registered,
 * on the caller's thread.
 */
#pragma once
// A USB library with scripted devices: it keeps the calls it got and answers
// as the library's contract says.

#include "client/usb/usb_library.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

struct TFakeUsbDevice {
    QString name;
    QString setting;    // "<host>:<port>"
    bool known = false; // in the local set
    int state = 0;
    QString host; // who uses it
    bool startOk = true;
};

class TFakeUsbLibrary : public IUsbLibrary {
public:
    bool CheckUsbService() override { return serviceRunning; }
    void SetCallBackOnChangeDevList(TCallback callback) override { callback_ = std::move(callback); }
    bool ClientEnumAvailRemoteDevOnServer(const QString& server, THandle& handle) override {
        calls << QStringLiteral("enum %1").arg(server);
        if (!reachable.contains(server))
            return false;
        // Pre-increment makes the first handle 1, so 0 is never handed out. The per-device calls
        // below ignore the handle and accept any index into devices.
        handle = ++lastHandle;
        return true;
    }
    void ClientRemoveEnumOfRemoteDev(THandle handle) override {
        calls << QStringLiteral("release %1").arg(handle);
    }
    bool ClientGetRemoteDevName(THandle, int index, QString& name) override {
        if (!valid(index))
            return false;
        name = devices[static_cast<std::size_t>(index)].name;
        return true;
    }
    bool ClientGetRemoteDevNetSettings(THandle, int index, QString& setting) override {
        if (valid(index))
            setting = devices[static_cast<std::size_t>(index)].setting;
        return valid(index);
    }
    bool ClientGetStateRemoteDev(THandle, int index, int& state, QString& host) override {
        if (starting)
            ++stateCallsWhileStarting;
        // Only a device marked known reports a state; an unknown device fails this query even
        // though its name and setting can still be read.
        if (!valid(index) || !dev(index).known)
            return false;
        state = dev(index).state;
        host = dev(index).host;
        return true;
    }
    bool ClientAddRemoteDev(THandle, int index) override {
        calls << QStringLiteral("add %1").arg(index);
        if (!valid(index))
            return false;
        dev(index).known = true;
        return true;
    }
    bool ClientStartRemoteDev(THandle, int index) override {
        calls << QStringLiteral("start %1").arg(index);
        // A real library waits here with the event loop running.
        if (duringStart) {
            // starting is true only while duringStart runs, which is what limits
            // stateCallsWhileStarting to re-entrant state queries.
            starting = true;
            duringStart();
            starting = false;
        }
        // The hook runs before the index and startOk checks, so a test sees the re-entry even for
        // a start that then fails. A successful start also puts the device into the known set and
        // marks it as used by this workstation in state 2.
        if (!valid(index) || !dev(index).startOk)
            return false;
        dev(index).known = true;
        dev(index).state = 2;
        dev(index).host = QStringLiteral("workstation");
        return true;
    }
    bool ClientStopRemoteDev(THandle, int index) override {
        calls << QStringLiteral("stop %1").arg(index);
        // Stopping a device that is unknown or already at state 0 fails, so a second stop in a row
        // returns false.
        if (!valid(index) || !dev(index).known || dev(index).state == 0)
            return false;
        dev(index).state = 0;
        dev(index).host.clear();
        return true;
    }
    bool ClientRemoveRemoteDev(THandle, int index) override {
        calls << QStringLiteral("remove %1").arg(index);
        if (!valid(index))
            return false;
        dev(index).known = false;
        return true;
    }
    void SetSearchPorts(const QStringList& ports) override { searchPorts = ports; }

    void FireCallback() {
        if (callback_)
            callback_();
    }
    bool HasCallback() const { return static_cast<bool>(callback_); }

    bool serviceRunning = true;
    // By default only this server can be enumerated, and it matches the address in the window
    // tests' device settings; tests edit the list to make a server unreachable.
    QStringList reachable{QStringLiteral("10.1.1.5")};
    std::vector<TFakeUsbDevice> devices;
    QStringList calls;
    QStringList searchPorts;
    THandle lastHandle = 0;
    std::function<void()> duringStart;
    bool starting = false;
    int stateCallsWhileStarting = 0;

private:
    bool valid(int index) const { return index >= 0 && static_cast<std::size_t>(index) < devices.size(); }
    TFakeUsbDevice& dev(int index) { return devices[static_cast<std::size_t>(index)]; }
    TCallback callback_;
};
