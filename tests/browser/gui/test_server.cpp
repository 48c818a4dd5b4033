/*
 * Runs a local HTTP/1.1 server for tests, plain or TLS, on a system-chosen loopback port. It reads
 * one request per connection, records it and writes back the handler's response, then closes the
 * connection. Both constructors route each pending connection through onConnection to serve. serve
 * gives each socket its own buffer and a readyRead handler, which does all the work in a fixed
 * order: parse the request, record it, call onRequest, call the handler and reply. TestPki uses
 * the openssl command-line tool to build a throwaway CA and a server certificate for localhost. It
 * packs them into a QSslConfiguration that the TLS constructor accepts.
 */
#include "tests/browser/gui/test_server.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>

// Sets only the Content-Type header, because serve always appends Content-Length and Connection
// itself.
TestResponse TestResponse::Html(const QByteArray& html, int status, const QByteArray& reason) {
    TestResponse r;
    r.status = status;
    r.reason = reason;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
    r.body = html;
    return r;
}

TestServer::TestServer(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {
    server_ = new QTcpServer(this);
    // Port 0 asks the system for a free port, which Port() reads back afterwards.
    server_->listen(QHostAddress::LocalHost, 0);
    // Both constructors connect the same signal, so onConnection serves plain and TLS sockets
    // alike.
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &TestServer::onConnection);
}

TestServer::TestServer(Handler handler, const QSslConfiguration& tlsConfig, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), tls_(true) {
    // QSslServer is a QTcpServer, so server_ can hold either kind; tls_ only changes the scheme
    // that Origin reports.
    auto* ssl = new QSslServer(this);
    ssl->setSslConfiguration(tlsConfig);
    server_ = ssl;
    server_->listen(QHostAddress::LocalHost, 0);
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &TestServer::onConnection);
}

TestServer::~TestServer() = default;

quint16 TestServer::Port() const {
    return server_->serverPort();
}

QString TestServer::Origin() const {
    return (tls_ ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
           QString::number(Port());
}

// The target is matched as a substring, so "/a" also matches "/a/b?x" or an absolute proxy URL;
// the method must match exactly, case included.
bool TestServer::HasRequest(const QByteArray& method, const QByteArray& targetPart) const {
    for (const TestRequest& r : requests_)
        if (r.method == method && r.target.contains(targetPart))
            return true;
    return false;
}

void TestServer::onConnection() {
    // Loops until no connection is left, because one signal can stand for several waiting sockets.
    while (QTcpSocket* s = server_->nextPendingConnection())
        serve(s);
}

void TestServer::serve(QTcpSocket* socket) {
    // The lambda holds the shared buffer, so bytes from earlier readyRead calls survive until the
    // whole header has arrived.
    auto buffer = std::make_shared<QByteArray>();
    // Deleting the socket after it disconnects also drops the lambda and its buffer.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        // No blank line yet means the header is incomplete, so the bytes stay buffered for the
        // next readyRead.
        if (end < 0)
            return;
        TestRequest req;
        // Splits on '\n' only; trimmed() and the header trimming below remove the trailing '\r' of
        // each line.
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        // For "GET /x HTTP/1.1" this gives method "GET" and target "/x"; missing parts become
        // empty through value().
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines without a colon, or starting with one, are skipped; a repeated header name
            // keeps its last value.
            if (colon > 0)
                req.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
        }
        // A missing or non-numeric content-length counts as 0. With the header ending at 100 and
        // length 10, the reply waits for 114 bytes.
        const qsizetype length = req.headers.value("content-length", "0").toLongLong();
        if (buffer->size() < end + 4 + length)
            return;
        req.body = buffer->mid(end + 4, length);
        // Bytes past the body are discarded with the buffer, so each connection answers one
        // request.
        buffer->clear();
        // Recorded before onRequest and the handler run, so both already see it in Requests().
        requests_.append(req);
        if (onRequest)
            onRequest(req);
        const TestResponse resp = handler_(req);
        // For example, status 404 with reason "Not Found" produces "HTTP/1.1 404 Not Found\r\n".
        QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + ' ' + resp.reason + "\r\n";
        for (const auto& h : resp.headers)
            out += h.first + ": " + h.second + "\r\n";
        // Content-Length always follows the handler's headers and is computed from the body;
        // Connection: close matches the disconnect below.
        out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\nConnection: close\r\n\r\n";
        out += resp.body;
        socket->write(out);
        // disconnectFromHost closes only after the pending output has been written.
        socket->disconnectFromHost();
    });
}

namespace {
bool RunOpenssl(const QString& dir, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // Succeeds only on a normal exit with code 0 within 30 seconds; openssl is looked up on PATH.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    // An unreadable file yields an empty array, which Make treats as failure.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Each step needs the files written by the step before it. Any failure returns false and may leave
// dir or the PEM fields partly set.
bool TestPki::Make(const QString& folder) {
    dir = folder;
    // Options shared by both key-making calls: a new P-256 EC key written unencrypted, so QSslKey
    // can read it without a passphrase.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    {
        QFile ext(dir + QStringLiteral("/san.ext"));
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    }
    // Self-signed CA certificate and key, valid for two days.
    if (!RunOpenssl(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                             QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                         QStringLiteral("-out"), QStringLiteral("ca.pem"),
                                         QStringLiteral("-days"), QStringLiteral("2"),
                                         QStringLiteral("-subj"), QStringLiteral("/CN=Dravik Test CA")}))
        return false;
    // Server key and signing request for CN=localhost.
    if (!RunOpenssl(dir, QStringList{QStringLiteral("req")} + ec +
                             QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                         QStringLiteral("-out"), QStringLiteral("server.csr"),
                                         QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}))
        return false;
    // The CA signs the request and adds the SAN extensions; -CAcreateserial writes the serial file
    // the signing needs.
    if (!RunOpenssl(dir,
                    {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                     QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                     QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                     QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
                     QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("san.ext")}))
        return false;
    caPem = ReadAll(dir + QStringLiteral("/ca.pem"));
    serverPem = ReadAll(dir + QStringLiteral("/server.pem"));
    const QSslKey key(ReadAll(dir + QStringLiteral("/server.key")), QSsl::Ec);
    if (caPem.isEmpty() || serverPem.isEmpty() || key.isNull())
        return false;
    serverConfig = QSslConfiguration::defaultConfiguration();
    // Server certificate first, then the CA, so the leaf leads the chain.
    serverConfig.setLocalCertificateChain(QSslCertificate::fromData(serverPem + caPem));
    serverConfig.setPrivateKey(key);
    // The server asks for no client certificate.
    serverConfig.setPeerVerifyMode(QSslSocket::VerifyNone);
    return true;
}
