/*
 * Implements the virtual COM and USB-over-IP interfaces so that each requested operation only
 * writes a log line naming itself and saying the service is not available in this version.
 * StartUSBoverIP also reports failure by returning false. No connection is made and no state is
 * kept besides the log function.
 */
#include "client/portal/device_services.h"

// An empty log_ makes every operation silent; the operation name is inserted between brackets.
void TMissingVcomController::missing(const char* operation) const {
    if (log_)
        log_(QStringLiteral("VCOM: [") + QLatin1String(operation) +
             QStringLiteral("], virtual COM channels are not available in this version"));
}

// Logged under the name VCOMLanSettings, not SetChannels; the channel settings and address are
// ignored.
void TMissingVcomController::SetChannels(const TChannel&, const TChannel&, const QString&) {
    missing("VCOMLanSettings");
}
void TMissingVcomController::TCP_Connect1() {
    missing("TCP_Connect1");
}
void TMissingVcomController::TCP_Connect2() {
    missing("TCP_Connect2");
}
void TMissingVcomController::TCP_DisConnect1() {
    missing("TCP_DisConnect1");
}
void TMissingVcomController::TCP_DisConnect2() {
    missing("TCP_DisConnect2");
}

void TMissingUsbOverIp::missing(const char* operation) const {
    if (log_)
        log_(QStringLiteral("USBOVERIP: [") + QLatin1String(operation) +
             QStringLiteral("], USB over IP is not available in this version"));
}

bool TMissingUsbOverIp::StartUSBoverIP(const QString&, const QString&) {
    missing("StartUSBoverIP");
    return false;
}
void TMissingUsbOverIp::StopSingleUSBoverIP(const QString&) {
    missing("StopSingleUSBoverIP");
}
void TMissingUsbOverIp::StopUSBoverIP() {
    missing("StopUSBoverIP");
}
void TMissingUsbOverIp::Find(const QString&) {
    missing("Find");
}
