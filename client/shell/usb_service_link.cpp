#include "client/shell/usb_service_link.h"

#include "client/vpn/ovpn_connector.h"

#include <QScopeGuard>

QString TUsbServiceLink::UsbServiceCommand(const QString& line) {
    TOvpnConnector* engine = engine_();
    // A command asked for while a route or bridge command waits for its answer
    // (the portal's USB request can come in then) waits its turn in the engine
    // and gets its own answer. One of ours inside our own wait is refused: the
    // manager never nests its calls, so that would be a fault.
    if (!engine || waiting_)
        return {};
    waiting_ = true;
    const auto done = qScopeGuard([this] { waiting_ = false; });
    if (engine->SendCommandVelnorServ(line) == 0)
        return {};
    return engine->ServiceReply();
}
