#pragma once
// The script injected into every document of the portal browser (main world,
// at document creation, all frames). Qt WebEngine 6.4 does not show request
// bodies, so the script reports each form submission through the console
// before the browser sends it: a capture-phase "submit" listener catches
// submissions by the user and requestSubmit(), a wrapper of
// HTMLFormElement.prototype.submit the programmatic ones (which fire no event).
// The report is kFormReportTag + nonce + ":" + JSON (see form_report.h); the
// console.log reference is taken before any page script runs, and the nonce
// keeps page scripts from writing reports of their own.

#include <QString>

namespace browser {

QString FormCaptureScriptSource(const QString& nonce);

} // namespace browser
