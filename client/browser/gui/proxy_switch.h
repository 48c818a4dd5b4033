#pragma once
// The browser proxy switch. Qt WebEngine follows QNetworkProxy's application
// proxy, but the engine reads a changed setting only when a request asks for a
// proxy, and that first request still goes out with the old one. So a switch
// sets the application proxy and sends one throw-away request from a hidden
// page of the same profile; when that request has ended, the engine uses the
// new setting and `switched` is emitted. Until then the portal browser holds
// its loads (TPortalBrowser).

#include <QNetworkProxy>
#include <QObject>
#include <QTimer>

class QWebEnginePage;
class QWebEngineProfile;

class TProxySwitch : public QObject {
    Q_OBJECT
public:
    // The longest wait for the throw-away request; after it the switch counts
    // as done, so that held loads never wait forever.
    static constexpr int kMaxWaitMs = 5000;

    explicit TProxySwitch(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~TProxySwitch() override;

    // Sets the application proxy and starts the throw-away request. A switch
    // while another runs replaces it: `switched` follows the last one only.
    void Apply(const QNetworkProxy& proxy);
    bool Running() const { return kick_ != nullptr; }

signals:
    // The engine uses the proxy of the last Apply. timedOut: the throw-away
    // request did not end within kMaxWaitMs.
    void switched(bool timedOut);

private:
    void finish(bool timedOut);

    QWebEngineProfile* profile_;
    QWebEnginePage* kick_ = nullptr;
    QTimer limit_;
};
