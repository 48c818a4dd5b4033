#pragma once
// Flags and fields of the portal browser that the main window shares with it.
// The browser controller changes them from browser events; the connection state
// machine tick runs the deferred actions (RunDeferredActions) and the main window
// reads the rest.

#include <QString>

struct TBrowserState {
    bool BrowserLoadStart = false; // a main-frame load is running
    bool LoadStartPage = false;    // the start page was requested; its first good load fills the form
    bool FlagAutoStart = false;    // the automatic connect / login has been done in this run
    int ReloadRetryCnt = 0;        // consecutive load errors (limit 3)

    // Deferred browser actions, executed by the state machine tick.
    bool ReloadFlag = false;
    bool ReloadPortalFlag = false;
    bool LoadV2ErrorPageFlag = false;
    bool LoadV2ErrorProxyPageFlag = false;
    bool LoadV2CertErrorPageFlag = false;
    QString _displayErrorText; // deferred error message

    int BrowserProxyAuthCount = 0;  // proxy credential answers since the last load start (limit 3)
    bool LoggedIn = false;          // the user submitted the login form
    bool PollVelnorInfo = false;    // one portal information exchange after the next completed load
    bool DisConnect2VPN_V2 = false; // V2 disconnect after the next completed load
    QString localSiteLoginURL;      // path of the local login page

    // Device configuration download announced by an "action=tounit" navigation.
    bool FlagTransferToUnit = false;
    bool FlagOpenTransferToUnit = false;
    QString UnitConfig_Serialnumber;
    QString UnitConifg_Devicetype;
    QString UnitConfig_Name;
    bool UnitConfig_Conftooloff = false;

    // The password as it was before the first second-factor code was appended
    // (empty while no second-factor form has been submitted since the last login).
    QString PasswordBeforeSecondFactor;
};
