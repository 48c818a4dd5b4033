// Stand-in used until the capture-based bridge is built: the capture library
// counts as not loaded, so every start is refused before it reaches the bridge.
#include "l2ovl3.h"

struct TForm_L2ovL3::Impl {
    ulog::TBridgeLog dataLog;
    ulog::TBridgeLog l2Log;
    bool initialized = false;
};

TForm_L2ovL3::TForm_L2ovL3() : d(std::make_unique<Impl>()) {}
TForm_L2ovL3::~TForm_L2ovL3() = default;

void TForm_L2ovL3::LogDOpen(const QString& file) { d->dataLog.Open(file); }
void TForm_L2ovL3::LogDClose() { d->dataLog.Close(); }
void TForm_L2ovL3::LogDAdd(const QString& text) { d->dataLog.Add(text); }
void TForm_L2ovL3::LogLOpen(const QString& file) { d->l2Log.Open(file); }
void TForm_L2ovL3::LogLClose() { d->l2Log.Close(); }
void TForm_L2ovL3::LogLAdd(const QString& text) { d->l2Log.Add(text); }

bool TForm_L2ovL3::Init()
{
    d->initialized = true;
    return true;
}
bool TForm_L2ovL3::Initialized() const { return d->initialized; }
int TForm_L2ovL3::StartTAPAdapter(const QString&, const QString&, const QString&, int, const QString&, bool)
{
    return -251;
}
bool TForm_L2ovL3::Stop() { return true; }
bool TForm_L2ovL3::MonLive() const { return false; }
QString TForm_L2ovL3::GetPCAPVersion() const { return QStringLiteral("not loaded!!"); }
QString TForm_L2ovL3::GetAdapterList() const { return QString(); }
QString TForm_L2ovL3::PartnerMACsCommaText() const { return QString(); }
