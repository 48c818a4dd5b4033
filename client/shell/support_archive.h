#pragma once
// The support archive: the client log, the OpenVPN log and the service log, as
// far as they exist, packed into one ZIP file (deflate) for the maker's
// support. The archive is built in memory and written through a temporary file
// in the target folder that replaces the target only when it is complete, so a
// failure never leaves a half archive under the chosen name, and no other file
// in that folder is touched.

#include <QString>
#include <QStringList>

namespace support {

// "supportinformation_" + program base name + ".zip"
QString ProposedArchiveName(const QString& programBaseName);

// The logs the archive collects, in this order: <dataFolder>/<base>.log,
// <dataFolder>/ovpn/log/openvpn.log, <programFolder>/vpnservicelog.txt.
QStringList SupportLogFiles(const QString& dataFolder, const QString& programBaseName,
                            const QString& programFolder);

// "The File already exists. " + file + CR LF + "Do you want to overwrite?"
QString OverwriteQuestion(const QString& file);
// "You will find the ZIP-File here: " + file + CR LF + "Do you want to open your File Explorer?"
QString OpenFolderQuestion(const QString& file);

struct TArchiveResult {
    bool ok = false;
    QStringList added;   // names in the archive
    QStringList skipped; // "<file>: <reason>" for logs that exist but cannot be read
    QString error;       // why the archive was not written
};

// Writes the archive with every file of logs that exists, each under its file
// name (a later file of the same name is skipped). Missing files are left out
// silently.
TArchiveResult WriteSupportArchive(const QString& archivePath, const QStringList& logs);

} // namespace support
