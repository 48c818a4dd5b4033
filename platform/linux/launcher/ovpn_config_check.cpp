/*
 * Checks an OpenVPN client configuration line by line and builds a rewritten copy that holds only
 * allow-listed directives, with every referenced key or certificate file inlined as a tag block.
 * CheckAndRewriteConfig makes a fresh TRewriter per call. Its run method tokenizes each line and
 * takes one of four paths: it drops Windows-only names into r.dropped, inlines file directives
 * through the reader callback, copies allowed directives after checking their argument count, or
 * fails. The copy builds up in out_ and reaches r.text only when every line passed; fail() leaves
 * r.text empty and sets r.error.
 */
#include "platform/linux/launcher/ovpn_config_check.h"

#include "platform/linux/launcher/protocol/ovpn_quote.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>

namespace launcher {

namespace {

// Inclusive bounds on the number of arguments after the directive name. For example, remote {1,3}
// accepts "remote host 1194 udp" with three arguments and refuses a fourth.
struct TArity {
    int min;
    int max;
};

// Directives of a client configuration that run nothing and name no file.
const QHash<QString, TArity>& allowed() {
    // A function-local static, so it is built once, on first use. Lookups are exact and
    // case-sensitive, and they use the name after any leading "--" is removed.
    static const QHash<QString, TArity> table = {
        {QStringLiteral("client"), {0, 0}},
        {QStringLiteral("tls-client"), {0, 0}},
        {QStringLiteral("pull"), {0, 0}},
        {QStringLiteral("dev"), {1, 1}},
        {QStringLiteral("dev-type"), {1, 1}},
        {QStringLiteral("proto"), {1, 1}},
        {QStringLiteral("proto-force"), {1, 1}},
        {QStringLiteral("remote"), {1, 3}},
        {QStringLiteral("remote-random"), {0, 0}},
        {QStringLiteral("remote-random-hostname"), {0, 0}},
        {QStringLiteral("resolv-retry"), {1, 1}},
        {QStringLiteral("nobind"), {0, 0}},
        {QStringLiteral("bind"), {0, 1}},
        {QStringLiteral("float"), {0, 0}},
        {QStringLiteral("port"), {1, 1}},
        {QStringLiteral("rport"), {1, 1}},
        {QStringLiteral("lport"), {1, 1}},
        {QStringLiteral("persist-key"), {0, 0}},
        {QStringLiteral("persist-tun"), {0, 0}},
        {QStringLiteral("persist-remote-ip"), {0, 0}},
        {QStringLiteral("persist-local-ip"), {0, 0}},
        {QStringLiteral("connect-retry"), {1, 2}},
        {QStringLiteral("connect-retry-max"), {1, 1}},
        {QStringLiteral("connect-timeout"), {1, 1}},
        {QStringLiteral("server-poll-timeout"), {1, 1}},
        {QStringLiteral("keepalive"), {2, 2}},
        {QStringLiteral("ping"), {1, 1}},
        {QStringLiteral("ping-restart"), {1, 1}},
        {QStringLiteral("ping-exit"), {1, 1}},
        {QStringLiteral("ping-timer-rem"), {0, 0}},
        {QStringLiteral("inactive"), {1, 2}},
        {QStringLiteral("reneg-sec"), {1, 2}},
        {QStringLiteral("reneg-bytes"), {1, 1}},
        {QStringLiteral("reneg-pkts"), {1, 1}},
        {QStringLiteral("hand-window"), {1, 1}},
        {QStringLiteral("tran-window"), {1, 1}},
        {QStringLiteral("explicit-exit-notify"), {0, 1}},
        {QStringLiteral("remote-cert-tls"), {1, 1}},
        {QStringLiteral("remote-cert-ku"), {1, 8}},
        {QStringLiteral("remote-cert-eku"), {1, 1}},
        {QStringLiteral("ns-cert-type"), {1, 1}},
        {QStringLiteral("verify-x509-name"), {1, 2}},
        {QStringLiteral("tls-version-min"), {1, 2}},
        {QStringLiteral("tls-version-max"), {1, 1}},
        {QStringLiteral("tls-cipher"), {1, 1}},
        {QStringLiteral("tls-ciphersuites"), {1, 1}},
        {QStringLiteral("tls-groups"), {1, 1}},
        {QStringLiteral("tls-cert-profile"), {1, 1}},
        {QStringLiteral("ecdh-curve"), {1, 1}},
        {QStringLiteral("tls-exit"), {0, 0}},
        {QStringLiteral("single-session"), {0, 0}},
        {QStringLiteral("cipher"), {1, 1}},
        {QStringLiteral("data-ciphers"), {1, 1}},
        {QStringLiteral("data-ciphers-fallback"), {1, 1}},
        {QStringLiteral("ncp-ciphers"), {1, 1}},
        {QStringLiteral("ncp-disable"), {0, 0}},
        {QStringLiteral("auth"), {1, 1}},
        {QStringLiteral("key-direction"), {1, 1}},
        {QStringLiteral("comp-lzo"), {0, 1}},
        {QStringLiteral("compress"), {0, 1}},
        {QStringLiteral("allow-compression"), {1, 1}},
        {QStringLiteral("auth-user-pass"), {0, 0}}, // the file form is refused
        {QStringLiteral("auth-nocache"), {0, 0}},
        {QStringLiteral("auth-retry"), {1, 1}},
        {QStringLiteral("management-hold"), {0, 0}},
        {QStringLiteral("management-query-passwords"), {0, 0}},
        {QStringLiteral("mssfix"), {0, 2}},
        {QStringLiteral("tun-mtu"), {1, 1}},
        {QStringLiteral("tun-mtu-extra"), {1, 1}},
        {QStringLiteral("link-mtu"), {1, 1}},
        {QStringLiteral("fragment"), {1, 2}},
        {QStringLiteral("mtu-disc"), {1, 1}},
        {QStringLiteral("sndbuf"), {1, 1}},
        {QStringLiteral("rcvbuf"), {1, 1}},
        {QStringLiteral("txqueuelen"), {1, 1}},
        {QStringLiteral("fast-io"), {0, 0}},
        {QStringLiteral("mute"), {1, 1}},
        {QStringLiteral("mute-replay-warnings"), {0, 0}},
        {QStringLiteral("replay-window"), {1, 2}},
        {QStringLiteral("verb"), {1, 1}},
        {QStringLiteral("topology"), {1, 1}},
        {QStringLiteral("route-nopull"), {0, 0}},
        {QStringLiteral("route-delay"), {0, 2}},
        {QStringLiteral("route-metric"), {1, 1}},
        {QStringLiteral("route"), {1, 4}},
        {QStringLiteral("route-ipv6"), {1, 3}},
        {QStringLiteral("route-gateway"), {1, 1}},
        {QStringLiteral("redirect-gateway"), {0, 4}},
        {QStringLiteral("allow-recursive-routing"), {0, 0}},
        {QStringLiteral("pull-filter"), {2, 2}},
        {QStringLiteral("dhcp-option"), {1, 2}},
        {QStringLiteral("push-peer-info"), {0, 0}},
        {QStringLiteral("lladdr"), {1, 1}},
        {QStringLiteral("ifconfig-nowarn"), {0, 0}},
        {QStringLiteral("key-method"), {1, 1}},
    };
    return table;
}

// Directives that name a key or certificate file; their content is inlined.
const QSet<QString>& fileDirectives() {
    // A bare line with one of these names is replaced by the named file's content. As an opening
    // tag, the same name is accepted as an inline block.
    static const QSet<QString> set = {
        QStringLiteral("ca"),       QStringLiteral("cert"),        QStringLiteral("key"),
        QStringLiteral("tls-auth"), QStringLiteral("tls-crypt"),   QStringLiteral("tls-crypt-v2"),
        QStringLiteral("dh"),       QStringLiteral("extra-certs"), QStringLiteral("crl-verify"),
        QStringLiteral("pkcs12"),
    };
    return set;
}

// Options OpenVPN knows only on Windows.
const QSet<QString>& windowsOnly() {
    // run checks these names before the file and allow lists, so they are dropped and noted even
    // though neither list holds them.
    static const QSet<QString> set = {
        QStringLiteral("ip-win32"),    QStringLiteral("route-method"),      QStringLiteral("dhcp-release"),
        QStringLiteral("dhcp-renew"),  QStringLiteral("dhcp-pre-release"),  QStringLiteral("register-dns"),
        QStringLiteral("tap-sleep"),   QStringLiteral("block-outside-dns"), QStringLiteral("windows-driver"),
        QStringLiteral("show-net-up"), QStringLiteral("allow-nonadmin"),    QStringLiteral("win-sys"),
    };
    return set;
}

// Such lines are skipped and never reach the copy.
bool isEmptyOrComment(const QString& trimmed) {
    return trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1Char(';'));
}

// A line of inline content must not look like a tag and must fit OpenVPN's
// line buffer.
bool inlineLineOk(const QByteArray& line) {
    // A line of exactly 255 bytes passes. A line starting with '<' after trimming is refused, so
    // inlined content can neither close its block early nor open another one.
    return line.size() <= 255 && !line.contains('\0') && !line.trimmed().startsWith('<');
}

// With tag "ca" and lines {"A","B"} this yields "<ca>\nA\nB\n</ca>\n".
QByteArray inlineBlock(const QString& tag, const QList<QByteArray>& lines) {
    QByteArray out = "<" + tag.toUtf8() + ">\n";
    for (const QByteArray& l : lines)
        out += l + "\n";
    out += "</" + tag.toUtf8() + ">\n";
    return out;
}

// Only one trailing empty piece is removed: "a\nb\n" gives {"a","b"}, while "a\n\n" gives
// {"a",""}.
QList<QByteArray> splitLines(const QByteArray& data) {
    QList<QByteArray> lines = data.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& l : lines)
        while (l.endsWith('\r')) // "\r\r\n" too, so the copy checks again to itself
            l.chop(1);
    return lines;
}

// Holds the reader reference and the output buffer; each object serves one run.
class TRewriter {
public:
    explicit TRewriter(const TReferencedFileReader& reader) : reader_(reader) {}

    bool run(const QByteArray& content, TConfigCheckResult& r) {
        if (content.size() > kMaxConfigBytes)
            return fail(r, 0, QStringLiteral("file larger than %1 bytes").arg(kMaxConfigBytes));
        if (content.contains('\0'))
            return fail(r, 0, QStringLiteral("file contains a NUL character"));
        // A UTF-8 byte-order mark is removed before splitting, so it cannot become part of the
        // first directive name.
        QByteArray body = content;
        if (body.startsWith("\xEF\xBB\xBF"))
            body.remove(0, 3);
        const QList<QByteArray> lines = splitLines(body);
        out_ = "# checked copy made by ovpn-launcher\n";
        for (int i = 0; i < lines.size(); ++i) {
            const int lineNo = i + 1;
            const QByteArray& raw = lines.at(i);
            // The limit counts bytes before decoding, matching OpenVPN's line buffer.
            if (raw.size() > 255)
                return fail(r, lineNo, QStringLiteral("line longer than 255 bytes"));
            // A new stateless decoder per line makes hasError reflect only this line.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString line = utf8.decode(raw);
            if (utf8.hasError())
                return fail(r, lineNo, QStringLiteral("line is not UTF-8 text"));
            const QString trimmed = line.trimmed();
            if (isEmptyOrComment(trimmed))
                continue;
            QString why;
            // A tokenizer refusal ends the check with its reason. A line that yields no tokens is
            // skipped.
            const auto tokens = ovpn::TokenizeLine(line, ovpn::TTokenizeOptions{}, &why);
            if (!tokens)
                return fail(r, lineNo, why);
            if (tokens->isEmpty())
                continue;
            QString name = tokens->first().text;
            // Only an unquoted opening tag starts a block. A stray closing tag such as "</ca>"
            // falls through as a directive name and is refused by the allow-list lookup.
            if (!tokens->first().quoted && name.startsWith(QLatin1Char('<')) &&
                name.endsWith(QLatin1Char('>')) && !name.startsWith(QLatin1String("</"))) {
                const QString tag = name.mid(1, name.size() - 2);
                if (tokens->size() != 1)
                    return fail(r, lineNo, QStringLiteral("text after <%1>").arg(tag));
                if (!fileDirectives().contains(tag))
                    return fail(r, lineNo, QStringLiteral("inline block <%1> is not allowed").arg(tag));
                // Lines inside the block are copied as raw bytes after inlineLineOk. Errors on
                // inner lines report their own numbers, while an unclosed block reports the
                // opening line.
                const QByteArray close = "</" + tag.toUtf8() + ">";
                QList<QByteArray> blockLines;
                bool closed = false;
                // This advances the outer index, so after the break i rests on the closing line
                // and the outer loop resumes after it.
                for (++i; i < lines.size(); ++i) {
                    const QByteArray& l = lines.at(i);
                    // "</ca> x" starts with the closing tag but differs from it after trimming, so
                    // it fails.
                    if (l.trimmed().startsWith(close)) {
                        if (l.trimmed() != close)
                            return fail(r, i + 1, QStringLiteral("text after </%1>").arg(tag));
                        closed = true;
                        break;
                    }
                    if (!inlineLineOk(l))
                        return fail(r, i + 1,
                                    QStringLiteral("line in <%1> is too long or looks like a tag").arg(tag));
                    blockLines.append(l);
                }
                if (!closed)
                    return fail(r, lineNo, QStringLiteral("<%1> is not closed").arg(tag));
                out_ += inlineBlock(tag, blockLines);
                continue;
            }
            if (tokens->first().quoted)
                return fail(r, lineNo, QStringLiteral("a directive name must not be quoted"));
            // "--remote" is checked and written back as "remote".
            if (name.startsWith(QLatin1String("--")))
                name = name.mid(2); // OpenVPN accepts "--name" in a file too
            QStringList args;
            for (qsizetype k = 1; k < tokens->size(); ++k)
                args.append(tokens->at(k).text);
            // The order matters: dropping comes first, then inlining, then the allow list. A name
            // is never in the allow list and in one of the other sets at once.
            if (windowsOnly().contains(name)) {
                r.dropped.append(name);
                continue;
            }
            if (fileDirectives().contains(name)) {
                if (!inlineFile(name, args, lineNo, r))
                    return false;
                continue;
            }
            const auto it = allowed().constFind(name);
            if (it == allowed().constEnd())
                return fail(r, lineNo, QStringLiteral("directive '%1' is not allowed").arg(name));
            // For example, "keepalive 10" has one argument against {2,2} and fails as "directive
            // 'keepalive' has 1 argument(s)".
            if (args.size() < it->min || args.size() > it->max)
                return fail(r, lineNo,
                            QStringLiteral("directive '%1' has %2 argument(s)").arg(name).arg(args.size()));
            if (!emitDirective(name, args))
                return fail(r, lineNo,
                            QStringLiteral("directive '%1' cannot be written back within one line of "
                                           "255 bytes")
                                .arg(name));
        }
        // Reached only when every line passed.
        r.ok = true;
        r.text = out_;
        return true;
    }

private:
    bool fail(TConfigCheckResult& r, int line, const QString& why) {
        r.ok = false;
        r.text.clear();
        r.error = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(why) : why;
        return false;
    }

    // Rebuilds the line from the name and the arguments, requoting each one. The line fails if any
    // argument cannot be quoted.
    bool emitDirective(const QString& name, const QStringList& args) {
        QString line = name;
        for (const QString& a : args) {
            const auto q = ovpn::QuoteArgIfNeeded(a);
            if (!q)
                return false;
            line += QLatin1Char(' ') + *q;
        }
        const QByteArray bytes = line.toUtf8();
        // The length is checked after quoting, since quoting can lengthen arguments.
        if (bytes.size() > 255)
            return false; // OpenVPN would read it as two lines
        out_ += bytes + "\n";
        return true;
    }

    bool inlineFile(const QString& name, const QStringList& args, int lineNo, TConfigCheckResult& r) {
        // Only tls-auth takes a direction as an optional second argument; the other file
        // directives take exactly one argument.
        const int maxArgs = name == QLatin1String("tls-auth") ? 2 : 1;
        if (args.isEmpty() || args.size() > maxArgs)
            return fail(r, lineNo,
                        QStringLiteral("directive '%1' has %2 argument(s)").arg(name).arg(args.size()));
        // Two arguments can occur here only for tls-auth.
        if (args.size() == 2 && args[1] != QLatin1String("0") && args[1] != QLatin1String("1"))
            return fail(r, lineNo, QStringLiteral("tls-auth direction must be 0 or 1"));
        // An empty first argument, or one beginning with '[', is refused before the reader is
        // called.
        if (args[0].isEmpty() || args[0].startsWith(QLatin1Char('[')))
            return fail(r, lineNo, QStringLiteral("directive '%1' names no file").arg(name));
        QString why;
        // When reader_ tests false, data is empty and the failure carries an empty reason.
        const std::optional<QByteArray> data = reader_ ? reader_(args[0], &why) : std::nullopt;
        if (!data)
            return fail(r, lineNo, QStringLiteral("file of '%1' refused: %2").arg(name, why));
        QList<QByteArray> lines;
        // The binary content is base64-encoded in lines of 64 characters. For example, 100 bytes
        // become 136 characters, split into lines of 64, 64 and 8.
        if (name == QLatin1String("pkcs12")) {
            const QByteArray b64 = data->toBase64();
            for (qsizetype p = 0; p < b64.size(); p += 64)
                lines.append(b64.mid(p, 64));
        } else {
            // A text file's line errors are reported at the directive's line in the configuration,
            // not at the line in the key file.
            if (data->contains('\0'))
                return fail(r, lineNo, QStringLiteral("file of '%1' is not text").arg(name));
            lines = splitLines(*data);
            for (const QByteArray& l : lines)
                if (!inlineLineOk(l))
                    return fail(r, lineNo,
                                QStringLiteral("file of '%1' has a line that is too long or looks like a tag")
                                    .arg(name));
        }
        out_ += inlineBlock(name, lines);
        // For example, "tls-auth ta.key 1" becomes the <tls-auth> block followed by "key-direction
        // 1".
        if (args.size() == 2)
            out_ += "key-direction " + args[1].toUtf8() + "\n";
        return true;
    }

    // A reference, so the reader given to the constructor must outlive the rewriter; here it is
    // the caller's argument to CheckAndRewriteConfig.
    const TReferencedFileReader& reader_;
    QByteArray out_;
};

} // namespace

// The result of run is ignored because r carries the outcome. r.dropped may hold names even when
// r.ok is false.
TConfigCheckResult CheckAndRewriteConfig(const QByteArray& content, const TReferencedFileReader& readFile) {
    TConfigCheckResult r;
    TRewriter rw(readFile);
    rw.run(content, r);
    return r;
}

} // namespace launcher
