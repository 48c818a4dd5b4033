#include "mgmt_console_rules.h"

namespace ovpn {

namespace {

bool has(const QString& line, const char* text) {
    return line.contains(QLatin1String(text), Qt::CaseSensitive);
}

// State rules for a ">STATE" line, one after the other on the same line.
bool applyStateRules(tOVPN& st, TConsoleFlags& flags, const QString& line) {
    bool interrupt = false;
    // 1
    if (has(line, "CONNECTED,SUCCESS"))
        st.state = top_CONNECTED;
    // 2
    if (has(line, "CONNECTED,ERROR")) {
        st.state = top_CONNECTERROR;
        st.lasterror = teop_CONNECTERROR;
    }
    // 3
    if (has(line, "WAIT") || has(line, "RESOLVE") || has(line, "AUTH") || has(line, "GET_CONFIG") ||
        has(line, "ASSIGN_IP") || has(line, "ADD_ROUTES") || has(line, "TCP_CONNECT"))
        st.state = top_CONNECTING;
    // 4
    if (has(line, "EXITING,auth-failure") || has(line, "RECONNECTING,auth-failure")) {
        st.state = top_AUTH_FAILED;
        st.lasterror = teop_AUTH_FAILURE;
    }
    // 5
    if (has(line, "RECONNECTING,tls-error")) {
        st.state = top_TLS_FAILED;
        st.lasterror = teop_TLS_FAILURE;
    }
    // 6
    if (has(line, "EXITING,init_instance") && st.state == top_HTTP_AUTH_REQ) {
        st.state = top_HTTP_AUTH_FAILED;
        st.lasterror = teop_HTTP_AUTH_FAILURE;
    }
    // 7
    if (has(line, "RECONNECTING,connection-reset") && flags.VelnorConnected) {
        ApplyInterruptEffects(st, flags);
        interrupt = true;
        st.lasterror = teop_CONN_RESET;
    }
    // 8
    if (has(line, "RECONNECTING,connection-reset") && !flags.VelnorConnected && flags.HTTPAuthRequestNeeded &&
        st.state != top_HTTPPROXY_RECONNECTING)
        st.state = top_HTTPPROXY_RECONNECTING;
    // 9: OpenVPN gave up on the proxy after it had asked for proxy credentials
    // in this connect: the proxy refused them (OpenVPN retries with the same
    // credentials and reports no verification failure).
    if (has(line, "RECONNECTING,HTTP proxy error") && flags.UserConnectInProgress &&
        flags.HTTPAuthRequestNeeded) {
        st.state = top_HTTP_AUTH_FAILED;
        st.lasterror = teop_HTTP_AUTH_FAILURE;
    }
    return interrupt;
}

} // namespace

void ApplyInterruptEffects(tOVPN& st, TConsoleFlags& flags) {
    flags.VelnorConnected = false;
    st.state = top_NIL;
}

TConsoleLineResult ApplyConsoleLine(tOVPN& st, TConsoleFlags& flags, const QString& line) {
    TConsoleLineResult result;
    st.ReceiveConsole = line;
    if (has(line, ">HOLD")) {
        if (has(line, "HOLD:Waiting for hold release"))
            st.state = top_HOLD_RELEASE;
    } else if (has(line, "ERROR: the ")) {
        st.state = top_HTTP_AUTH_FAILED;
        st.lasterror = teop_HTTP_AUTH_FAILURE;
    } else if (has(line, ">STATE")) {
        result.interrupt = applyStateRules(st, flags, line);
        st.State_LastResp = line;
    } else if (has(line, ">PASSWORD")) {
        if (has(line, ">PASSWORD:Verification Failed")) {
            if (flags.UserConnectInProgress) {
                if (has(line, "'HTTP Proxy'")) {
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
        } else if (has(line, "Auth")) {
            st.state = top_AUTH_REQ;
        } else if (has(line, "HTTP Proxy") && st.state != top_AUTH_FAILED) {
            flags.HTTPAuthRequestNeeded = true;
            st.state = top_HTTP_AUTH_REQ;
        }
    } else if (has(line, "SUCCESS")) {
        st.CMD_Response = line;
        if (has(line, "CONNECTED,SUCCESS"))
            st.state = top_CONNECTED;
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
