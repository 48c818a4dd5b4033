/*
 * Reads key=value lines into a test engine state. Unknown keys and malformed lines are ignored,
 * and a later line with the same key overrides an earlier one.
 */
#include "client/shell/test_engine_state.h"

#include <QStringList>

bool ParseTestEngineState(const QString& text, TTestEngineState& out) {
    bool haveState = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines without '=' or with an empty key are skipped. The value is everything after the
        // first '=', and trimming drops a trailing CR.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("state")) {
            bool ok = false;
            const int v = value.toInt(&ok);
            // This returns at once, but fields from earlier lines are already written into out.
            if (!ok || v < top_NIL || v > top_HTTPPROXY_RECONNECTING)
                return false;
            out.engine.state = static_cast<Tovpn_status>(v);
            haveState = true;
        } else if (key == QLatin1String("line")) {
            out.engine.State_LastResp = value;
        } else if (key == QLatin1String("route")) {
            const QStringList parts = value.split(QLatin1Char(','));
            out.route = parts.size() == 2;
            out.deviceIp = parts.value(0);
            out.deviceNetwork = parts.value(1);
        }
    }
    return haveState;
}
