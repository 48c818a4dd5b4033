/*
 * Collects the existing log files into a deflate ZIP built in memory with libzip, then writes it
 * in one step through QSaveFile. WriteSupportArchive reads each log and puts duplicate names and
 * unreadable files into the skipped list. It then hands the name and content pairs to buildZip and
 * sets ok only when both building and writing succeed. The remaining functions build the archive
 * name, the log paths and the dialog texts for the caller.
 */
#include "client/shell/support_archive.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <memory>
#include <vector>
#include <zip.h>

namespace support {

QString ProposedArchiveName(const QString& programBaseName) {
    return QStringLiteral("supportinformation_") + programBaseName + QStringLiteral(".zip");
}

QStringList SupportLogFiles(const QString& dataFolder, const QString& programBaseName,
                            const QString& programFolder) {
    return {dataFolder + QLatin1Char('/') + programBaseName + QStringLiteral(".log"),
            dataFolder + QStringLiteral("/ovpn/log/openvpn.log"),
            programFolder + QStringLiteral("/vpnservicelog.txt")};
}

QString OverwriteQuestion(const QString& file) {
    return QStringLiteral("The File already exists. ") + file +
           QStringLiteral("\r\nDo you want to overwrite?");
}

QString OpenFolderQuestion(const QString& file) {
    return QStringLiteral("You will find the ZIP-File here: ") + file +
           QStringLiteral("\r\nDo you want to open your File Explorer?");
}

namespace {

// End of central directory of an archive without entries.
const QByteArray kEmptyZip = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');

QString zipError(zip_error_t* e) {
    return QString::fromUtf8(zip_error_strerror(e));
}

struct SourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// The archive of the given (name, content) pairs, built in memory.
bool buildZip(const std::vector<std::pair<QString, QByteArray>>& entries, QByteArray& out, QString& error) {
    // With no readable log, libzip is not used and the fixed empty archive is returned, so the
    // result is still a valid ZIP file.
    if (entries.empty()) {
        out = kEmptyZip;
        return true;
    }
    zip_error_t ze;
    zip_error_init(&ze);
    // This is an empty, growable memory buffer that libzip writes the finished archive into. The
    // unique_ptr frees it on every return path.
    std::unique_ptr<zip_source_t, SourceFree> src(zip_source_buffer_create(nullptr, 0, 0, &ze));
    if (!src) {
        error = zipError(&ze);
        zip_error_fini(&ze);
        return false;
    }
    zip_source_keep(src.get()); // the archive's close must not free it
    zip_t* za = zip_open_from_source(src.get(), ZIP_TRUNCATE, &ze);
    if (!za) {
        error = zipError(&ze);
        zip_error_fini(&ze);
        return false;
    }
    zip_error_fini(&ze);
    for (const auto& [name, data] : entries) {
        // With freep 0, libzip neither copies nor owns data. Each QByteArray in entries therefore
        // has to stay alive until zip_close, which runs inside this call.
        zip_source_t* s = zip_source_buffer(za, data.constData(), static_cast<zip_uint64_t>(data.size()), 0);
        const QByteArray utf8 = name.toUtf8();
        const zip_int64_t idx = s ? zip_file_add(za, utf8.constData(), s, ZIP_FL_ENC_UTF_8) : -1;
        if (idx < 0) {
            // After a failed zip_file_add the source still belongs to the caller, so it is freed
            // here. zip_discard then drops the half-built archive.
            if (s)
                zip_source_free(s);
            error = QString::fromUtf8(zip_strerror(za));
            zip_discard(za);
            return false;
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
    }
    // zip_close writes the archive into src. On failure the handle stays open and has to be
    // discarded.
    if (zip_close(za) != 0) {
        error = QString::fromUtf8(zip_strerror(za));
        zip_discard(za);
        return false;
    }
    // After the close, src holds the whole archive. Its size comes from stat, and the bytes are
    // read back into out with a single read.
    zip_stat_t st;
    if (zip_source_stat(src.get(), &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
        zip_source_open(src.get()) != 0) {
        error = QStringLiteral("the archive in memory cannot be read");
        return false;
    }
    out.resize(static_cast<qsizetype>(st.size));
    const zip_int64_t n = zip_source_read(src.get(), out.data(), st.size);
    zip_source_close(src.get());
    if (n != static_cast<zip_int64_t>(st.size)) {
        error = QStringLiteral("the archive in memory cannot be read");
        return false;
    }
    return true;
}

} // namespace

TArchiveResult WriteSupportArchive(const QString& archivePath, const QStringList& logs) {
    TArchiveResult r;
    std::vector<std::pair<QString, QByteArray>> entries;
    for (const QString& path : logs) {
        const QFileInfo fi(path);
        if (!fi.exists())
            continue;
        const QString name = fi.fileName();
        // Logs are compared case-sensitively by file name only. Two logs called x.log in different
        // folders keep the first, and the second is listed as skipped.
        if (r.added.contains(name)) {
            r.skipped.append(path + QStringLiteral(": a file of that name is already in the archive"));
            continue;
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            r.skipped.append(path + QStringLiteral(": ") + f.errorString());
            continue;
        }
        QByteArray data = f.readAll();
        // readAll reports no failure itself, so the device error decides whether a partial read is
        // dropped.
        if (f.error() != QFileDevice::NoError) {
            r.skipped.append(path + QStringLiteral(": ") + f.errorString());
            continue;
        }
        entries.emplace_back(name, std::move(data));
        r.added.append(name);
    }
    QByteArray zip;
    if (!buildZip(entries, zip, r.error)) {
        // Nothing was written, so no entry may be reported as added.
        r.added.clear();
        return r;
    }
    QSaveFile out(archivePath);
    // A short write counts as a failure, just like a failed open or commit.
    if (!out.open(QIODevice::WriteOnly) || out.write(zip) != zip.size() || !out.commit()) {
        r.error = out.errorString(); // the temporary file is removed with out
        r.added.clear();
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace support
