#pragma once
// Messages between the client and the OpenVPN launcher (the interactive service).
// Every message is UTF-16 little-endian text without byte-order mark and without
// length prefix; one message is one packet of the launcher's socket.
//
// Start-up message (client -> launcher):
//   working folder, U+0000, OpenVPN options, U+0000, stdin text, U+000A, U+0000
// Kill request (client -> launcher), an extension of the launcher on Linux; it
// begins with U+0001, which no start-up message can begin with (the working
// folder is an absolute path):
//   U+0001, "kill", U+0000, decimal process ID, U+0000
// Reply (launcher -> client), at most kMaxReplyBytes bytes, three lines each
// ended by U+000A:
//   status number ("0x" hexadecimal; 0 = success)
//   on success the process ID ("0x" hexadecimal), else an error text
//   a description

#include <QByteArray>
#include <QString>
#include <optional>

namespace ovpn {

inline constexpr int kMaxReplyBytes = 2050;

struct TStartupMessage {
    QString workingFolder;
    QString options;
    QString stdinText; // without the line feed that the message adds
};

// The message bytes. The caller wipes the returned buffer after sending it
// (it holds the management password).
QByteArray EncodeStartupMessage(const TStartupMessage& msg);

enum class TLauncherRequestKind { Startup, Kill };

struct TLauncherRequest {
    TLauncherRequestKind kind = TLauncherRequestKind::Startup;
    TStartupMessage startup;
    qint64 killPid = 0;
};

// Decodes a request exactly as laid out above; anything else (odd length,
// invalid UTF-16, a wrong number of separators, a stdin text with a line break,
// a kill request without a plain decimal process ID) is refused with a reason.
std::optional<TLauncherRequest> DecodeLauncherRequest(const QByteArray& bytes, QString* error = nullptr);

QByteArray EncodeKillRequest(qint64 pid);

// Reply bytes: "0x%08X" status, the second line, the description. Texts are cut
// so that the reply fits kMaxReplyBytes; line breaks inside them become blanks.
QByteArray EncodeReply(quint32 status, const QString& second, const QString& description);

struct TLauncherReply {
    // Status of line 1: "0x" hexadecimal or decimal; a text that is not a number
    // reads as -1.
    qint64 status = -1;
    QString statusLine;
    QString second;      // line 2 unchanged
    QString description; // line 3
    // Line 2 read as a process ID ("0x" hexadecimal or decimal), when it is one.
    std::optional<qint64> pid;
};

// Parses what the client read (at most kMaxReplyBytes bytes; an odd trailing
// byte is ignored).
TLauncherReply ParseLauncherReply(const QByteArray& bytes);

// "0x1A" -> 26, "26" -> 26, anything else -> nullopt (surrounding blanks allowed).
std::optional<qint64> ParseLauncherNumber(const QString& text);

} // namespace ovpn
