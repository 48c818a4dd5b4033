#pragma once
// Requests to the portal inside the tunnel and the split of its answers.
// A request is "http://10.0.1.1" + portal path + "/" + command; a command is
// "getinfo.php?..." or "setinfo.php?..." with query parameters.

#include <QByteArray>
#include <QString>

namespace ovpn {

inline constexpr char kPortalBaseAddress[] = "http://10.0.1.1";

// A value inserted into a query: blanks become "%20"; characters that would
// end the value, add a parameter or break the request line ('&', '=', '#', '?',
// '%', '+', control characters, '"', '<', '>', '\', '^', '`', '{', '|', '}')
// and every non-ASCII character (its UTF-8 bytes) are percent-encoded; all
// other characters stay as they are.
QString EncodeQueryValue(const QString& value);

// A whole command as typed (the diagnostic window's free text): every blank
// becomes "%20"; control characters, non-ASCII characters, '#', '"', '<', '>',
// '\', '^', '`', '{', '|' and '}' are percent-encoded; '&', '=', '?' and '%'
// stay, so the typed parameters keep their meaning.
QString EncodeRequestCommand(const QString& command);

QString GetInfoCommand(const QString& user);
QString DeviceInfoCommand(const QString& user);
QString LANRoutesInfoCommand(const QString& user);
QString DeviceUSBInfoCommand(const QString& user);
QString SetInfoCommand(const QString& user, const QString& version, const QString& os);

// The answer convention "<code>:<payload>": returns the code, -255 when the
// answer is shorter than 2 characters or the code is not a number. The last
// character (the final line feed) is dropped before the split; ret gets the
// payload, or the whole answer when the payload is empty.
int SplitPortalAnswer(const QString& answer, QString& ret);

// A text body read as lines (CR LF, LF or CR end a line) and joined again with
// every line followed by CR LF. charset names the body's encoding (empty =
// UTF-8).
QString BodyAsLines(const QByteArray& body, const QByteArray& charset = QByteArray());

// The charset parameter of a Content-Type value ("text/plain; charset=utf-8").
QByteArray CharsetOf(const QByteArray& contentType);

} // namespace ovpn
