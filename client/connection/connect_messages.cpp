/*
 * Builds the user-facing texts for connect failures and pulls the tunnel address out of an OpenVPN
 * state line. Each function depends only on its arguments: the engine's result codes, the display
 * names, and the state text.
 */
#include "client/connection/connect_messages.h"

#include <QStringList>

namespace connectflow {

// Returns an empty string for teop_NONE and teop_CONN_RESET, which ReportLastError treats as
// nothing to show.
QString LastErrorMessage(Tovpn_error e, const QString& title, const QString& name) {
    switch (e) {
    case teop_AUTH_FAILURE:
        return QStringLiteral(
            "The Authentification failed.\r\nPlease make sure you have the right username and "
            "password.");
    case teop_TLS_FAILURE:
        return QStringLiteral(
            "The TLS negotation failed.\r\nPlease make sure you have the right certificate and a "
            "valid certificate time.");
    case teop_CONNECTERROR:
        // title appears twice in this text, once for each adapter setting.
        return QStringLiteral("An connection error occured. Please check the following settings:\r\n"
                              "- make sure the networkadapter ") +
               title +
               QStringLiteral(" is set to DHCP\r\n- make sure the TCP/IP protocol is activated in the "
                              "networkadapter ") +
               title + QStringLiteral("\r\n- make sure the windows service DHCP-Client is running");
    case teop_CONNECTTIMEOUT:
        return QStringLiteral("The connection to the ") + name +
               QStringLiteral(" could not be established in the expected time.\r\nPlease try again later!");
    case teop_HTTP_AUTH_FAILURE:
        return QStringLiteral(
            "The HTTP Proxy Authentification failed.\r\nPlease make sure you have the right "
            "username and password.");
    case teop_NONE:
    case teop_CONN_RESET:
        break;
    }
    return QString();
}

// These three errors make ReportLastError call SystemReset after showing the text; other errors
// bring back the browser page.
bool LastErrorResets(Tovpn_error e) {
    return e == teop_CONNECTERROR || e == teop_CONNECTTIMEOUT || e == teop_HTTP_AUTH_FAILURE;
}

QString NegativeResultMessage(int result, bool v2, const QString& a, const QString& title,
                              int mgmtConsolePort, const QString& ovpnErrMsg) {
    // The restart advice ends the texts for -1 to -4; -5 quotes OpenVPN's own error message
    // instead.
    const QString restart = QStringLiteral("\r\nPlease restart the service OpenVPN Interactive Service (") +
                            a + QStringLiteral(") or reboot your computer!");
    switch (result) {
    case -1:
        return QStringLiteral("Failed to connect to the OpenVPNservice for ") + a + QLatin1Char('.') +
               restart;
    case -2:
        return QStringLiteral("Failed to start the OpenVPN for ") + a + QLatin1Char('.') + restart;
    case -3:
        return QStringLiteral("Failed to read the Status from OpenVPN for ") + a + QLatin1Char('.') + restart;
    case -4:
        return QStringLiteral("Failed to connect to the Management Console from OpenVPN for ") + a +
               QLatin1Char('.') + restart;
    case -5:
        return QStringLiteral("Failed to retrieve the PID from OpenVPN for ") + a +
               QStringLiteral(".\r\nOpenVPN Error Message: ") + ovpnErrMsg;
    case -6:
        // -6 has its own text only for V2; for V1 it falls through to the generic local-service
        // text, as do all codes not listed.
        if (v2)
            return QStringLiteral(
                       "Failed to start OpenVPN. There is already a openvpn.exe running that listens on "
                       "port ") +
                   QString::number(mgmtConsolePort) +
                   QStringLiteral(".\r\nPlease stop this process and restart ") + title +
                   QStringLiteral(" afterwards.");
        break;
    default:
        break;
    }
    return QStringLiteral("Failed to connect to the local service ") + a +
           QStringLiteral(".\r\nPlease restart that service or reboot your computer!");
}

QString SetInfoFailedMessage(int result, const QString& title, const QString& name) {
    QString detail;
    // Only -255 adds the firewall hint; for other results, the text ends after the line break.
    if (result == -255)
        detail =
            QStringLiteral("The vpn connection to the server is not established. Please check your firewall "
                           "settings on your computer and your internet connection.");
    return title + QStringLiteral(" could not send the client information to the ") + name +
           QStringLiteral(" server.\r\n") + detail;
}

QString TunnelAddressFromState(const QString& line) {
    // Takes up to 15 characters, starting 11 after the start of the ASSIGN_IP marker (the marker
    // plus two more characters), and cuts them at a comma. For the marker followed by two
    // separator characters and then "A,B", the result is "A".
    const qsizetype p = line.indexOf(QLatin1String("ASSIGN_IP"));
    if (p >= 0) {
        const QString window = line.mid(p + 11, 15);
        const qsizetype comma = window.indexOf(QLatin1Char(','));
        return comma < 0 ? window : window.left(comma);
    }
    // Otherwise, the field right after "CONNECTED,SUCCESS," is returned, so
    // "...CONNECTED,SUCCESS,A,B" gives "A"; with neither marker, the result is empty.
    const qsizetype c = line.indexOf(QLatin1String("CONNECTED,SUCCESS,"));
    if (c >= 0)
        return line.mid(c + 18).section(QLatin1Char(','), 0, 0);
    return QString();
}

} // namespace connectflow
