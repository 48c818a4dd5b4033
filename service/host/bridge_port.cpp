/*
 * Forwards each TL2Bridge call unchanged to the referenced TForm_L2ovL3 and returns its result as
 * it is, so the command interface reaches the real bridge only through this adapter.
 */
#include "service/host/bridge_port.h"

#include "service/bridge/l2ovl3.h"

bool TL2ovL3Port::Initialized() const {
    return bridge_.Initialized();
}

int TL2ovL3Port::StartTAPAdapter(const QString& partnerIp, const QString& partnerPort,
                                 const QString& routerIp, int filterTyp, const QString& filterTxt,
                                 bool logging) {
    // All arguments pass straight through; the int returned is the bridge's own result code.
    return bridge_.StartTAPAdapter(partnerIp, partnerPort, routerIp, filterTyp, filterTxt, logging);
}

bool TL2ovL3Port::Stop() {
    return bridge_.Stop();
}
bool TL2ovL3Port::MonLive() const {
    return bridge_.MonLive();
}
QString TL2ovL3Port::GetPCAPVersion() const {
    return bridge_.GetPCAPVersion();
}
QString TL2ovL3Port::GetAdapterList() const {
    return bridge_.GetAdapterList();
}
QString TL2ovL3Port::PartnerMACsCommaText() const {
    return bridge_.PartnerMACsCommaText();
}
