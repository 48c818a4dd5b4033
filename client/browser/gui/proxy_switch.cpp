#include "client/browser/gui/proxy_switch.h"

#include <QWebEnginePage>

namespace {
// A port on the loopback address that nothing listens on: the throw-away
// request only has to make the engine read the proxy setting (loopback itself
// never goes through the proxy).
const char kProxyKickUrl[] = "http://127.0.0.1:9/";
} // namespace

TProxySwitch::TProxySwitch(QWebEngineProfile* profile, QObject* parent) : QObject(parent), profile_(profile) {
    limit_.setSingleShot(true);
    limit_.setInterval(kMaxWaitMs);
    connect(&limit_, &QTimer::timeout, this, [this] { finish(true); });
}

TProxySwitch::~TProxySwitch() {
    delete kick_;
}

void TProxySwitch::Apply(const QNetworkProxy& proxy) {
    QNetworkProxy::setApplicationProxy(proxy);
    // A switch that still runs is replaced; its page goes without a signal.
    if (kick_) {
        QWebEnginePage* old = kick_;
        kick_ = nullptr;
        old->disconnect(this);
        old->deleteLater();
    }
    kick_ = new QWebEnginePage(profile_, this);
    QWebEnginePage* kick = kick_;
    connect(kick, &QWebEnginePage::loadFinished, this, [this, kick] {
        if (kick_ == kick)
            finish(false);
    });
    limit_.start();
    kick->load(QUrl(QString::fromLatin1(kProxyKickUrl)));
}

void TProxySwitch::finish(bool timedOut) {
    limit_.stop();
    if (!kick_)
        return;
    QWebEnginePage* kick = kick_;
    kick_ = nullptr;
    kick->disconnect(this);
    kick->deleteLater();
    emit switched(timedOut);
}
