/*
 * Interprets the service's l2ovl3_start reply and checks that a command is one line.
 */
#include "velnorserv_reply.h"

namespace ovpn {

int L2ovL3StartResult(const QString& reply) {
    const qsizetype p = reply.indexOf(QLatin1String("FAIL,"));
    if (p < 0)
        return 1;
    QString kept;
    // "FAIL,-3" gives -3; "FAIL,1.5" keeps "1.5", which toInt rejects, so -255.
    for (const QChar c : reply.mid(p + 5))
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
            c == QLatin1Char('-') || c == QLatin1Char('.'))
            kept.append(c);
    bool ok = false;
    const int value = kept.toInt(&ok, 10);
    return ok ? value : -255;
}

bool IsSingleLineCommand(const QString& cmd) {
    for (const QChar c : cmd)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return false;
    return true;
}

} // namespace ovpn
