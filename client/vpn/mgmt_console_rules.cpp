#include "client/vpn/mgmt_console_rules.h"

#include <QList>
#include <QStringView>
#include <optional>

namespace ovpn {

namespace {

// The fields of a state record: ">STATE:" lines and the answer lines of the
// "state" command carry "unixtime,STATE,desc,tunIPv4,remoteAddr,...". Only the
// state name and its description decide; the other fields carry addresses.
struct TStateRecord {
    QString name;
    QString desc;
};

bool allDigits(QStringView text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// "unixtime,STATE,desc,..." with a numeric time; nothing otherwise.
std::optional<TStateRecord> parseStateRecord(QStringView record) {
    const QList<QStringView> fields = record.split(QLatin1Char(','));
    if (fields.size() < 2 || !allDigits(fields[0]))
        return std::nullopt;
    return TStateRecord{fields[1].toString(), fields.size() > 2 ? fields[2].toString() : QString()};
}

// OpenVPN's states that mean "on the way" (AUTH_PENDING: the server's deferred
// authentication).
bool isConnectingState(const QString& name) {
    static const QStringList states = {QStringLiteral("WAIT"),       QStringLiteral("RESOLVE"),
                                       QStringLiteral("AUTH"),       QStringLiteral("AUTH_PENDING"),
                                       QStringLiteral("GET_CONFIG"), QStringLiteral("ASSIGN_IP"),
                                       QStringLiteral("ADD_ROUTES"), QStringLiteral("TCP_CONNECT")};
    return states.contains(name);
}

// State rules for a ">STATE" record, one after the other on the same line.
bool applyStateRules(tOVPN& st, TConsoleFlags& flags, const TStateRecord& r) {
    const bool reconnecting = r.name == QLatin1String("RECONNECTING");
    const bool exiting = r.name == QLatin1String("EXITING");
    const bool connectionReset = reconnecting && r.desc == QLatin1String("connection-reset");
    bool interrupt = false;
    // 1
    if (r.name == QLatin1String("CONNECTED") && r.desc == QLatin1String("SUCCESS"))
        st.state = top_CONNECTED;
    // 2
    if (r.name == QLatin1String("CONNECTED") && r.desc == QLatin1String("ERROR")) {
        st.state = top_CONNECTERROR;
        st.lasterror = teop_CONNECTERROR;
    }
    // 3
    if (isConnectingState(r.name))
        st.state = top_CONNECTING;
    // 4
    if ((exiting || reconnecting) && r.desc == QLatin1String("auth-failure")) {
        st.state = top_AUTH_FAILED;
        st.lasterror = teop_AUTH_FAILURE;
    }
    // 5
    if (reconnecting && r.desc == QLatin1String("tls-error")) {
        st.state = top_TLS_FAILED;
        st.lasterror = teop_TLS_FAILURE;
    }
    // 6
    if (exiting && r.desc == QLatin1String("init_instance") && st.state == top_HTTP_AUTH_REQ) {
        st.state = top_HTTP_AUTH_FAILED;
        st.lasterror = teop_HTTP_AUTH_FAILURE;
    }
    // 7
    if (connectionReset && flags.VelnorConnected) {
        ApplyInterruptEffects(st, flags);
        interrupt = true;
        st.lasterror = teop_CONN_RESET;
    }
    // 8
    if (connectionReset && !flags.VelnorConnected && flags.HTTPAuthRequestNeeded &&
        st.state != top_HTTPPROXY_RECONNECTING)
        st.state = top_HTTPPROXY_RECONNECTING;
    // 9: OpenVPN gave up on the proxy after it had asked for proxy credentials
    // in this connect: the proxy refused them (OpenVPN retries with the same
    // credentials and reports no verification failure).
    if (reconnecting && r.desc == QLatin1String("HTTP proxy error") && flags.UserConnectInProgress &&
        flags.HTTPAuthRequestNeeded) {
        st.state = top_HTTP_AUTH_FAILED;
        st.lasterror = teop_HTTP_AUTH_FAILURE;
    }
    return interrupt;
}

// The credential type of ">PASSWORD:Need 'TYPE' ..." or ">PASSWORD:Verification
// Failed: 'TYPE' ...": the quoted text right after the given lead-in.
std::optional<QStringView> quotedType(QStringView rest, QLatin1String leadIn) {
    if (!rest.startsWith(leadIn) || rest.size() <= leadIn.size() || rest[leadIn.size()] != QLatin1Char('\''))
        return std::nullopt;
    const QStringView tail = rest.mid(leadIn.size() + 1);
    const qsizetype close = tail.indexOf(QLatin1Char('\''));
    if (close < 0)
        return std::nullopt;
    return tail.left(close);
}

void applyPasswordLine(tOVPN& st, TConsoleFlags& flags, QStringView rest, TConsoleLineResult& result) {
    if (const auto failed = quotedType(rest, QLatin1String("Verification Failed: "))) {
        if (flags.UserConnectInProgress) {
            if (*failed == QLatin1String("HTTP Proxy")) {
                st.state = top_HTTP_AUTH_FAILED;
                st.lasterror = teop_HTTP_AUTH_FAILURE;
            } else {
                st.state = top_AUTH_FAILED;
                st.lasterror = teop_AUTH_FAILURE;
            }
        } else {
            ApplyInterruptEffects(st, flags);
            result.interrupt = true;
            st.lasterror = teop_CONN_RESET;
        }
    } else if (const auto needed = quotedType(rest, QLatin1String("Need "))) {
        if (*needed == QLatin1String("Auth")) {
            st.state = top_AUTH_REQ;
        } else if (*needed == QLatin1String("HTTP Proxy") && st.state != top_AUTH_FAILED) {
            flags.HTTPAuthRequestNeeded = true;
            st.state = top_HTTP_AUTH_REQ;
        }
    }
}

} // namespace

void ApplyInterruptEffects(tOVPN& st, TConsoleFlags& flags) {
    flags.VelnorConnected = false;
    st.state = top_NIL;
}

TConsoleLineResult ApplyConsoleLine(tOVPN& st, TConsoleFlags& flags, const QString& line) {
    static const QLatin1String kHold(">HOLD:");
    static const QLatin1String kState(">STATE:");
    static const QLatin1String kPassword(">PASSWORD:");
    TConsoleLineResult result;
    st.ReceiveConsole = line;
    const QStringView view(line);
    if (view.startsWith(kHold)) {
        if (view.mid(kHold.size()).startsWith(QLatin1String("Waiting for hold release")))
            st.state = top_HOLD_RELEASE;
    } else if (view.startsWith(QLatin1String("ERROR: the "))) {
        st.state = top_HTTP_AUTH_FAILED;
        st.lasterror = teop_HTTP_AUTH_FAILURE;
    } else if (view.startsWith(kState)) {
        if (const auto record = parseStateRecord(view.mid(kState.size())))
            result.interrupt = applyStateRules(st, flags, *record);
        st.State_LastResp = line;
    } else if (view.startsWith(kPassword)) {
        applyPasswordLine(st, flags, view.mid(kPassword.size()), result);
    } else if (view.startsWith(QLatin1String("SUCCESS:"))) {
        st.CMD_Response = line;
    } else if (const auto record = parseStateRecord(view)) {
        // The answer to "state": the record without ">STATE:".
        if (record->name == QLatin1String("CONNECTED") && record->desc == QLatin1String("SUCCESS")) {
            st.CMD_Response = line;
            st.state = top_CONNECTED;
        }
    }
    st.LastReturn = line;
    return result;
}

QStringList TLineSplitter::Feed(const QByteArray& bytes) {
    QStringList lines;
    for (const char c : bytes) {
        if (c == '\n') {
            if (discarding_) {
                discarding_ = false;
                continue;
            }
            QByteArray line = pending_;
            pending_.clear();
            while (line.endsWith('\r') || line.endsWith('\n'))
                line.chop(1);
            lines.append(QString::fromUtf8(line));
            continue;
        }
        if (discarding_)
            continue;
        if (c == '\b') {
            if (!pending_.isEmpty())
                pending_.chop(1);
            continue;
        }
        pending_.append(c);
        if (prompt_ && pending_ == "ENTER PASSWORD:") {
            // OpenVPN's prompt has no line end: it is a line of its own.
            lines.append(QString::fromLatin1(pending_));
            pending_.clear();
            continue;
        }
        if (pending_.size() > limit_) {
            pending_.clear();
            discarding_ = true; // up to the next line end
            ++dropped_;
        }
    }
    return lines;
}

} // namespace ovpn
