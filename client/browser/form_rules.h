#pragma once
// The tests the client applies to a form POST body before it is sent: login,
// reconnect, second factor, logout and device change. A pure function of the
// body and the connection context; the controller applies the decision.

#include <QString>
#include <optional>

namespace browser {

// Text between the first `from` and the first `to` after it; empty when either
// is missing.
QString TextBetween(const QString& text, const QString& from, const QString& to);
// application/x-www-form-urlencoded decoding: "+" is a blank, %XX a byte, the
// bytes UTF-8. Broken escapes stay as they are.
QString FormDecode(const QString& text);

struct TFormPostInput {
    QString body;                        // the urlencoded body, one character per byte
    bool connected = false;              // the VPN engine reports a tunnel
    bool connectingV2 = false;           // a V2 connect runs
    QString serverVersion;               // "1", "2", ...
    bool commandLineCredentials = false; // start type with "u:" (Tpst_userpwd, Tpst_userpwd_server)
    bool disablePolling = false;
    QString workingUsername;
    QString workingPassword;
    QString passwordBeforeSecondFactor;
};

struct TFormPostDecision {
    bool cancel = false; // do not send the request
    std::optional<QString> workingUsername;
    std::optional<QString> workingPassword;
    std::optional<QString> passwordBeforeSecondFactor;
    std::optional<QString> displayErrorText; // _displayErrorText
    bool reloadPortal = false;               // ReloadPortalFlag
    std::optional<bool> loggedIn;
    std::optional<bool> connect2VPN;
    bool disconnectV2AfterLoad = false; // DisConnect2VPN_V2
    bool stopDeviceServices = false;
    bool pollVelnorInfo = false; // PollVelnorInfo (else cleared)
};

inline constexpr char kMsgInvalidUsername[] = "Please insert a valid username. For example user@account!";
inline constexpr char kMsgNoPassword[] = "Please insert a password.";

TFormPostDecision DecideFormPost(const TFormPostInput& in);

} // namespace browser
