#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the browser tests: plain or TLS, one
// request per connection, answers from a handler, every request recorded. Used
// as a web server and as an HTTP proxy (requests then carry absolute URLs).

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <functional>

struct TestRequest {
    QByteArray method;
    QByteArray target;                    // path and query, or the absolute URL through a proxy
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

struct TestResponse {
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    static TestResponse Html(const QByteArray& html, int status = 200, const QByteArray& reason = "OK");
};

class TestServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<TestResponse(const TestRequest&)>;
    explicit TestServer(Handler handler, QObject* parent = nullptr);
    // TLS with this configuration (certificate chain and key set).
    TestServer(Handler handler, const QSslConfiguration& tls, QObject* parent = nullptr);
    ~TestServer() override;

    quint16 Port() const;
    QString Origin() const; // "http://127.0.0.1:<port>" or "https://..."
    const QList<TestRequest>& Requests() const { return requests_; }
    bool HasRequest(const QByteArray& method, const QByteArray& targetPart) const;
    // Called for every request before the handler answers.
    std::function<void(const TestRequest&)> onRequest;

private:
    void onConnection();
    void serve(QTcpSocket* socket);

    Handler handler_;
    QTcpServer* server_ = nullptr;
    bool tls_ = false;
    QList<TestRequest> requests_;
};

// A CA and a server certificate for "localhost" / 127.0.0.1 signed by it, made
// with the openssl tool in a folder of the test.
struct TestPki {
    QString dir;
    QByteArray caPem;
    QByteArray serverPem;
    QSslConfiguration serverConfig; // chain server + CA, key
    bool Make(const QString& folder);
};
