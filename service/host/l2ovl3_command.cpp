/*
 * Turns the argument text of the bridge start command into fields, checks them against the
 * bridge's state and starts the TAP adapter, logging each outcome. SplitCommaText is the general
 * reader. StartFields wraps every field in quotes before calling it, so that only commas separate
 * fields. StartL2ovL3 reads named fields from that list and maps the bridge's result code to a log
 * line through resultLine.
 */
#include "service/host/l2ovl3_command.h"

#include "service/host/log_text.h"
#include "service/host/route_command.h"

namespace l2cmd {

namespace {

bool isSpaceOrControl(QChar c) {
    // Codes 1 to 32; NUL needs no test because the text is already cut at the first NUL.
    return c.unicode() > 0 && c.unicode() <= ' ';
}

} // namespace

QStringList SplitCommaText(const QString& text) {
    QStringList items;
    // A NUL character ends the text, as it ends a character pointer.
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    const qsizetype n = nul < 0 ? text.size() : nul;
    qsizetype p = 0;
    auto skipBlanks = [&] {
        while (p < n && isSpaceOrControl(text[p]))
            ++p;
    };
    skipBlanks();
    while (p < n) {
        QString item;
        // An unterminated quote runs to the end of the text. Text right after a closing quote
        // starts a new item, so "\"a\"b" gives a and b.
        if (text[p] == QLatin1Char('"')) {
            ++p;
            while (p < n) {
                if (text[p] == QLatin1Char('"')) {
                    // A doubled quote inside quotes yields one quote: "\"a\"\"b\"" gives a"b.
                    if (p + 1 < n && text[p + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            const qsizetype start = p;
            // An unquoted item ends at a blank, a control character or a comma; two commas in a
            // row therefore give an empty item between them.
            while (p < n && text[p].unicode() > ' ' && text[p] != QLatin1Char(','))
                ++p;
            item = text.mid(start, p - start);
        }
        items << item;
        skipBlanks();
        // Only a comma that is the very last character adds an empty item: "a," gives a and an
        // empty item, but "a, " gives only a.
        if (p < n && text[p] == QLatin1Char(',')) {
            if (p + 1 >= n)
                items << QString();
            ++p;
            skipBlanks();
        }
    }
    return items;
}

QStringList StartFields(const QString& arguments) {
    QString quoted = arguments;
    quoted.replace(QLatin1Char(','), QStringLiteral("\",\""));
    return SplitCommaText(QLatin1Char('"') + quoted + QLatin1Char('"'));
}

namespace {

QString resultLine(int result, TL2Bridge& bridge) {
    // Only the listed codes get their own text; every other code, including those of the bridge,
    // falls to the generic FAILED line.
    switch (result) {
    case kStarted:
        return QStringLiteral("[StartL2ovL3], Result: OK");
    case -252:
        return QStringLiteral("[StartL2ovL3], Result: Could not find TAP Adapter. Here is what we have: ") +
               logtext::Escape(bridge.GetAdapterList());
    case -154:
        return QStringLiteral("[StartL2ovL3], Result: Startroutine: Could not set IP/Mask for Adapter");
    case -152:
        return QStringLiteral("[StartL2ovL3], Result: Startroutine: PCAP Monitor not connected");
    case -151:
        return QStringLiteral("[StartL2ovL3], Result: Startroutine: Exception to Start");
    default:
        return QStringLiteral("[StartL2ovL3], FAILED, Result: %1").arg(result);
    }
}

} // namespace

int StartL2ovL3(const QString& arguments, TL2Bridge& bridge, const LogFn& log) {
    const QStringList f = StartFields(arguments);
    // The kind and three addresses are required; the filter type, filter text and logging flag are
    // optional.
    if (f.size() < 4) {
        log(QStringLiteral("[StartL2ovL3], failure : not enough parameters"));
        return kNotEnoughParameters;
    }
    const QString& partnerIp = f[1];
    const QString& partnerPort = f[2];
    const QString& routerIp = f[3];
    // A missing, empty or non-numeric filter type becomes 0.
    const int filterTyp = (f.size() > 4 && !f[4].isEmpty()) ? route::StrToIntDef(f[4], 0) : 0;
    const QString filterTxt = f.size() > 5 ? f[5] : QString();
    // Only the exact text "1" turns logging on.
    const bool logging = f.size() > 6 && f[6] == QLatin1String("1");

    // This check comes after the field count, and a kind other than "tap" returns 0 without a log
    // line.
    if (f[0] != QLatin1String("tap"))
        return kNotTap;
    if (!bridge.Initialized()) {
        log(QStringLiteral("[StartL2ovL3], FAILED, Result: %1").arg(kNotInitialized));
        return kNotInitialized;
    }
    const QString version = bridge.GetPCAPVersion();
    // The bridge reports a missing capture library through this exact version text.
    if (version == QLatin1String(kNotLoaded)) {
        log(QStringLiteral("[StartL2ovL3], FAILED, Result: PCAP not installed or loaded"));
        return kCaptureLibraryMissing;
    }
    // The whole line is escaped, so client fields such as the filter text cannot break the log
    // into lines.
    log(logtext::Escape(QStringLiteral("[StartL2ovL3], with params : %1,%2,%3,%4,%5,%6, PCAP:")
                            .arg(partnerIp, partnerPort, routerIp, QString::number(filterTyp), filterTxt,
                                 logging ? QStringLiteral("1") : QStringLiteral("0")) +
                        version));
    const int result =
        bridge.StartTAPAdapter(partnerIp, partnerPort, routerIp, filterTyp, filterTxt, logging);
    log(resultLine(result, bridge));
    return result;
}

} // namespace l2cmd
