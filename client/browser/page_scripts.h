#pragma once
// The one-line scripts the client runs in the portal page. Every value is
// written as a JavaScript string literal, so quotes, backslashes, line breaks or
// "</script>" in a value stay data.

#include <QString>

namespace browser {

// 'value' with \\, \', \", control characters, U+2028/U+2029 and "<" escaped.
QString JsStringLiteral(const QString& value);

// "SetEnvironment('name','value');"
QString ScriptSetEnvironment(const QString& name, const QString& value);
// "document.login.username.value = '...';" and the same for "passwd".
QString ScriptFillUsername(const QString& user);
QString ScriptFillPassword(const QString& password);
// "document.login.submit();"
QString ScriptSubmitLogin();

} // namespace browser
