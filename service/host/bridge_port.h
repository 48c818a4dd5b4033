#pragma once
// What the command interface needs of the layer-2 bridge, and the adapter onto
// the bridge object TForm_L2ovL3. Tests and the fuzzer put a scripted bridge
// behind the same interface.

#include <QString>

class TForm_L2ovL3;

class TL2Bridge {
public:
    virtual ~TL2Bridge() = default;
    // False until Init has run (one second after the service started).
    virtual bool Initialized() const = 0;
    virtual int StartTAPAdapter(const QString& partnerIp, const QString& partnerPort, const QString& routerIp,
                                int filterTyp, const QString& filterTxt, bool logging) = 0;
    virtual bool Stop() = 0;
    virtual bool MonLive() const = 0;
    virtual QString GetPCAPVersion() const = 0;
    virtual QString GetAdapterList() const = 0;
    virtual QString PartnerMACsCommaText() const = 0;
};

class TL2ovL3Port : public TL2Bridge {
public:
    explicit TL2ovL3Port(TForm_L2ovL3& bridge) : bridge_(bridge) {}
    bool Initialized() const override;
    int StartTAPAdapter(const QString& partnerIp, const QString& partnerPort, const QString& routerIp,
                        int filterTyp, const QString& filterTxt, bool logging) override;
    bool Stop() override;
    bool MonLive() const override;
    QString GetPCAPVersion() const override;
    QString GetAdapterList() const override;
    QString PartnerMACsCommaText() const override;

private:
    TForm_L2ovL3& bridge_;
};
