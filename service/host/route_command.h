#pragma once
// The "route" command: strict validation of the six-word shape
//   route add|delete <dest> mask <netmask> <gateway>
// and its execution as "ip route add|del <dest>/<prefix> via <gateway>".
//
// Validation is pure (TRouteValidation); the program is run through an injected
// TRouteRunner, so tests and the fuzzer can drive everything without spawning.

#include "service/host/route_runner.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace route {

// StrToIntDef-style parsing of a 32-bit integer: optional blanks, an optional
// sign, then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X".
// Decimal values must fit the 32-bit range; hexadecimal ones may use all 32 bits
// and wrap ("$FFFFFFFF" is -1). Anything else, also an empty text, gives def.
int StrToIntDef(const QString& text, int def);

// The dotted-form test: split at the first three dots into four parts (the
// fourth is the whole remainder); every part must convert to an integer other
// than -1. No range limit.
bool CheckIPValid(const QString& text);

// Prefix length of a contiguous netmask in dotted form (every part 0..255 as
// StrToIntDef reads it), or nullopt.
std::optional<int> MaskPrefixLength(const QString& mask);

struct TRouteValidation {
    bool valid = false;
    QStringList logLines;  // one line per failed check, in checking order
    QString action;        // "add" or "delete"
    QString destination;   // as written
    QString netmask;       // as written
    QString gateway;       // as written
    int prefixLength = -1; // of the netmask
};

// Checks every word; a failed check does not stop the others.
TRouteValidation ValidateRouteCommand(const QString& cmdline);

// The argument vector for a valid command.
QStringList RouteProgramArguments(const TRouteValidation& v);

// Folders named in the log lines: the route program's folder and the root.
inline constexpr char kRouteProgram[] = "/usr/sbin/ip";
inline constexpr char kSystemPath[] = "/usr/sbin";
inline constexpr char kWindowsPath[] = "/";
inline constexpr int kDefaultTimeLimitMs = 10000;

// Runs a route command line: validates it, runs the route program and collects
// its output. True when the program was started and ended in time (its exit code
// is not judged: an error text of the program still counts as done).
class TRouteCommand {
public:
    using LogFn = std::function<void(const QString&)>;

    TRouteCommand(LogFn log, TRouteRunner& runner, int timeLimitMs = kDefaultTimeLimitMs);

    bool StartRouteCMD(const QString& _cmdline, QString& _resstr);

private:
    LogFn log_;
    TRouteRunner& runner_;
    int timeLimitMs_;
};

// The program's output as reply text: decoded as UTF-8, NUL bytes dropped and
// every line end made CR LF.
QString RouteOutputText(const QByteArray& output);

} // namespace route
