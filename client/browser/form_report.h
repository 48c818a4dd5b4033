#pragma once
// The report of the injected form-capture script. The script writes one console
// message per form submission: kFormReportTag + nonce + ":" + a JSON object with
// the method ("m"), the encoding ("e"), the action address ("a") and the body
// ("b", application/x-www-form-urlencoded or text/plain as the browser sends it;
// empty for multipart forms).

#include <QString>

namespace browser {

inline constexpr char kFormReportTag[] = "DVFORM:";

struct TFormReport {
    QString method; // lower case: "post", "get", "dialog"
    QString enctype;
    QString action;
    QString body;
};

enum class TFormReportKind {
    NotAReport, // an ordinary console message
    Report,     // a report with this page's nonce
    Rejected,   // looks like a report but has another nonce or is malformed
};

TFormReportKind ParseFormReport(const QString& message, const QString& nonce, TFormReport& out);

// A new random nonce (32 hex digits).
QString NewFormReportNonce();

} // namespace browser
