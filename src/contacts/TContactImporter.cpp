/*
 * Imports contact files into the caller list in the given folder. Import adds up the file sizes
 * for progress; importFile turns UTF-16 files into UTF-8, picks a reader for the format and pulls
 * contacts from it. importContact turns each contact into named callers through CallersOf and
 * writes them with storeRecord. Writes go through a TProfileBatch that ensureBatch opens and that
 * commit closes after BatchSize writes or BatchMilliseconds, at the end of Import, and in the
 * destructor; pictures are synced to disk before each commit. Every outcome is gathered in
 * m_summary, and SummaryLines renders it as text.
 */
#include "contacts/TContactImporter.h"

#include "common/FileDescriptor.h"
#include "common/Rt_common.h"
#include "contacts/TPictureSink.h"
#include "language/Clanguage.h"
#include "store/TProfileBatch.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Looks the key up as text in the current language.
QString msg(const char* key)
{
    return LanguageText(QLatin1String(key));
}

/** Control characters (also line breaks and C1 codes) become blanks; blanks are simplified. */
QString cleanName(const QString& name)
{
    QString n = name;
    for (QChar& c : n) {
        // This range covers tab and line breaks below 0x20, and DEL and the C1 codes up to 0x9f.
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            c = QLatin1Char(' ');
    }
    return n.simplified();
}

QString fold(const QString& name)
{
    // Names that differ only in case give the same key, so m_written treats them as the same
    // caller.
    return name.toCaseFolded();
}

/** The file's bytes as UTF-8 when it is UTF-16 (with its byte order mark); else empty. */
bool convertUtf16(QFile& file, QByteArray& utf8, QString& error)
{
    // peek does not consume, so a file that is not UTF-16 is still read from its start. The mark
    // "FF FE" means little endian and "FE FF" means big endian.
    const QByteArray mark = file.peek(2);
    if (mark != "\xFF\xFE" && mark != "\xFE\xFF")
        return false;
    // The whole file is decoded in memory, so its size is capped. Returning true with an error
    // makes the caller report the file instead of reading it as another encoding.
    if (file.size() > TContactImporter::MaxUtf16FileSize) {
        error = msg("msgImportFileTooLarge");
        return true;
    }
    QStringDecoder decoder(mark == "\xFF\xFE" ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
    const QString text = decoder.decode(file.readAll());
    utf8 = text.toUtf8();
    return true;
}

} // namespace

int TContactImporter::Summary::skippedTotal() const
{
    // Adds the counts of all the reasons, including skips that have no detail line.
    int n = 0;
    for (const int c : skippedCount)
        n += c;
    return n;
}

bool TContactImporter::Summary::complete() const
{
    // Skipped contacts do not make an import incomplete; only failures, file errors, a full list
    // or a cancel do.
    return failed.isEmpty() && fileErrors.isEmpty() && full.isEmpty() && !cancelled;
}

TContactImporter::TContactImporter(const QString& folder, TPictureSink* pictures)
    : m_folder(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')),
      m_pictures(pictures)
{
    m_callers.SetFileName(m_folder + CallerDBFileName());
}

TContactImporter::~TContactImporter()
{
    // Any batch still open is committed, so callers already written are not lost when the importer
    // ends without Import's own commit.
    commit();
}

void TContactImporter::Import(const QStringList& files)
{
    qint64 total = 0;
    // Sizes are clamped at zero so that a file QFileInfo cannot size adds nothing.
    for (const QString& file : files)
        total += qMax<qint64>(0, QFileInfo(file).size());
    qint64 done = 0;
    for (const QString& file : files) {
        // A false return stops all remaining files: the list was full, the list failed, or the
        // import was cancelled.
        if (!importFile(file, done, total))
            break;
        // Advancing by the size on disk keeps done in step with total.
        done += qMax<qint64>(0, QFileInfo(file).size());
    }
    commit();
}

bool TContactImporter::importFile(const QString& path, qint64 doneBefore, qint64 total)
{
    const QString shown = QFileInfo(path).fileName();
    QFile file(path);
    // A device or a pipe (/dev/zero) may never end: only files are read.
    if (QFileInfo::exists(path) && !QFileInfo(path).isFile()) {
        m_summary.fileErrors.append(shown + QStringLiteral(": ") + msg("msgImportNotAFile"));
        // A problem with one file does not stop the others.
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_summary.fileErrors.append(shown + QStringLiteral(": ") + msg("msgImportCannotOpen") +
                                    file.errorString());
        return true;
    }
    QByteArray converted;
    QString error;
    QBuffer buffer;
    QIODevice* device = &file;
    if (convertUtf16(file, converted, error)) {
        if (!error.isEmpty()) {
            m_summary.fileErrors.append(shown + QStringLiteral(": ") + error);
            return true;
        }
        buffer.setData(converted);
        buffer.open(QIODevice::ReadOnly);
        device = &buffer;
    }
    // A format that was set is used for every file; otherwise it is detected from the first 64
    // KiB, peeked without consuming.
    ContactFormat format = m_format;
    if (format == ContactFormat::Unknown)
        format = DetectContactFormat(device->peek(64 * 1024));
    const std::unique_ptr<ContactReader> reader = ContactReader::create(format, *device);
    if (!reader) {
        m_summary.fileErrors.append(shown + QStringLiteral(": ") + msg("msgImportNotContacts"));
        return true;
    }
    // A converted file is read as UTF-8 bytes, so progress is scaled to its size on disk. With a
    // 1000-byte buffer from a 1998-byte file, 500 bytes read gives 999; the value 1 guards the
    // division.
    const qint64 scale = device == &buffer ? qMax<qint64>(1, converted.size()) : 0;
    bool going = true;
    bool any = false;
    TContact contact;
    while (going && reader->next(contact)) {
        any = true;
        going = importContact(contact, shown);
        if (onProgress) {
            const qint64 read =
                scale ? reader->bytesRead() * file.size() / scale : reader->bytesRead();
            // The value is clamped so progress never runs past this file's share.
            onProgress(doneBefore + qMin(read, file.size()), total);
        }
        // Cancelling is checked after each contact, so the contact being handled is always
        // finished first.
        if (going && isCancelled && isCancelled()) {
            m_summary.cancelled = true;
            going = false;
        }
    }
    for (const QString& problem : reader->problems())
        note(shown + QStringLiteral(": ") + problem);
    // When there is no reader error, a file that gave no contact and was not stopped is reported
    // as having none.
    if (!reader->error().isEmpty())
        m_summary.fileErrors.append(shown + QStringLiteral(": ") + reader->error());
    else if (!any && going)
        m_summary.fileErrors.append(shown + QStringLiteral(": ") + msg("msgImportNoContacts"));
    return going;
}

void TContactImporter::note(const QString& text)
{
    // Notes are capped at MaxDetails. The first note past the cap adds one more line, and every
    // further one rewrites that line with the count of notes not shown.
    if (m_summary.notes.size() < MaxDetails) {
        m_summary.notes.append(text);
        return;
    }
    if (++m_summary.moreNotes == 1)
        m_summary.notes.append(QString());
    m_summary.notes.last() = msg("msgImportMoreProblems") + QString::number(m_summary.moreNotes);
}

void TContactImporter::skip(const QString& name, const QString& number, Reason reason)
{
    // Every skip is counted, but only MaxDetails of them are kept with details; SummaryLines
    // reports the rest as a number.
    ++m_summary.skippedCount[int(reason)];
    if (m_summary.skipped.size() < MaxDetails)
        m_summary.skipped.append({name, number, reason});
}

TContactImporter::ContactCallers TContactImporter::CallersOf(const TContact& contact,
                                                             const TNumberRule& rule)
{
    ContactCallers result;
    const QString base = cleanName(contact.name);
    if (base.isEmpty()) {
        // value(0) gives an empty number when the contact has none, so the skip is still reported.
        result.skipped.append({QString(), contact.numbers.value(0).number, Reason::NoName});
        return result;
    }
    if (contact.numbers.isEmpty()) {
        result.skipped.append({base, QString(), Reason::NoNumber});
        return result;
    }

    // The numbers in the line's form, the preferred one first, each number once.
    struct Entry
    {
        QString number;
        QString type;
    };
    QList<Entry> entries;
    QList<TContactNumber> ordered = contact.numbers;
    // stable_partition puts the preferred numbers first and keeps file order otherwise, so a
    // preferred number gets the plain name.
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const TContactNumber& n) { return n.preferred; });
    for (const TContactNumber& n : std::as_const(ordered)) {
        const TImportedNumber imported = NormalizeImportedNumber(n.number, rule);
        switch (imported.problem) {
        case TImportedNumber::None:
            // Numbers equal after normalizing are kept once, so "+49 30 1234" and "030 1234" give
            // one caller when the country code is 49.
            if (std::none_of(entries.cbegin(), entries.cend(),
                             [&](const Entry& e) { return e.number == imported.number; }))
                entries.append({imported.number, n.type});
            break;
        case TImportedNumber::Empty:
            result.skipped.append({base, n.number, Reason::NoNumber});
            break;
        case TImportedNumber::BadCharacters:
            result.skipped.append({base, imported.number, Reason::BadNumber});
            break;
        case TImportedNumber::TooLong:
            result.skipped.append({base, imported.number, Reason::NumberTooLong});
            break;
        }
    }

    // The names: "NAME" for the first number, "NAME (kind)" for the others.
    QHash<QString, int> used;
    // For base "Anna" with numbers of type home, mobile, mobile and "", the names are "Anna",
    // "Anna (mobile)", "Anna (mobile 2)" and "Anna (other)". The first number's type is never
    // counted in used.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QString name = CutText(base, CallerBook::NameLength);
        if (i > 0) {
            QString kind =
                entries.at(i).type.isEmpty() ? QStringLiteral("other") : entries.at(i).type;
            const int n = ++used[kind];
            if (n > 1)
                kind += QLatin1Char(' ') + QString::number(n);
            const QString suffix = QStringLiteral(" (") + kind + QLatin1Char(')');
            // The base is cut to leave room for the suffix within NameLength, and then trimmed so
            // a cut does not leave a blank before the bracket.
            name = CutText(base, CallerBook::NameLength - CharCount(suffix)).trimmed() + suffix;
        } else {
            name = name.trimmed();
        }
        // A name that CheckName refuses skips only this one caller; the contact's other callers
        // are still tried.
        if (CallerBook::CheckName(name) != CallerBook::NameProblem::None) {
            result.skipped.append({name, entries.at(i).number, Reason::BadName});
            continue;
        }
        result.callers.append({name, entries.at(i).number});
    }
    return result;
}

bool TContactImporter::importContact(const TContact& contact, const QString& file)
{
    const ContactCallers made = CallersOf(contact, m_rule);
    for (const Skipped& k : made.skipped)
        skip(k.name, k.number, k.reason);
    // Comparing the totals before and after tells whether this contact stored any caller.
    const int writtenBefore = m_summary.added + m_summary.updated;
    // The first caller that saves the picture records its file here, and the contact's other
    // callers copy that file instead of saving the picture again.
    QString picture; // the picture file written for this contact, copied for its other callers
    for (const ContactCallers::Caller& caller : made.callers) {
        // A false return ends the whole import, because the list is full or cannot be written.
        if (!storeRecord(caller.name, caller.number, contact, picture))
            return false;
    }
    // A picture the file could not give matters only for callers stored now.
    if (!contact.photoProblem.isEmpty() && m_summary.added + m_summary.updated > writtenBefore)
        note(file + QStringLiteral(": ") + cleanName(contact.name) + QStringLiteral(": ") +
             msg("msgImportPhotoLeftOut") + contact.photoProblem);
    return true;
}

bool TContactImporter::storeRecord(const QString& name, const QString& number,
                                   const TContact& contact, QString& picture)
{
    bool added = false;
    try {
        ensureBatch();
        if (!m_batch->isValid())
            CheckIniDBStatus(-7004); // the list cannot be written now: no use going on
        if (const std::optional<TCallerRecord> stored = m_callers.Find(name)) {
            // The same name with the same number needs no write.
            if (stored->CallerID == number) {
                skip(stored->CallerName, number, Reason::AlreadyStored);
                return true;
            }
            // A name already written in this import with another number means a second contact of
            // that name, and it does not overwrite the first.
            if (m_written.contains(fold(name))) {
                skip(name, number, Reason::NameTwice);
                return true;
            }
            // Unless updating is on, an existing caller keeps its number.
            if (!m_update) {
                skip(stored->CallerName, number, Reason::OtherNumber);
                return true;
            }
            m_callers.Update(name, number);
        } else {
            m_callers.Add(name, number);
            added = true;
        }
    } catch (const EDatabaseFull&) {
        // The name that did not fit is recorded, and the import stops.
        m_summary.full = name;
        return false;
    } catch (const EBadText&) {
        skip(name, number, Reason::BadName);
        return true;
    } catch (const EIniDBException& e) {
        // An error of the list itself (not a caller list, cannot be written) would stop
        // every further caller the same way.
        m_summary.failed.append(name + QStringLiteral(": ") + e.message());
        return false;
    }
    // The name is recorded only after a successful write, so only later contacts with the same
    // name are refused as NameTwice.
    m_written.insert(fold(name));
    wrote(name, added);

    if (contact.photo.isEmpty())
        return true;
    const QString target = m_callers.PictureFile(name);
    QString error;
    if (!m_pictures) {
        error = msg("msgImportNoPictureSupport");
    } else if (!picture.isEmpty()) {
        // QFile::copy does not overwrite, so an older picture file is removed first.
        QFile::remove(target);
        if (!QFile::copy(picture, target))
            error = QFile(target).errorString();
    } else if (m_pictures->SavePicture(contact.photo, target, error)) {
        picture = target;
    }
    // The flag is set even after a failed save, so the next commit syncs the folder before its
    // records are written.
    m_picturesUnsynced = true;
    if (!error.isEmpty())
        note(name + QStringLiteral(": ") + msg("msgImportPhotoLeftOut") + error);
    return true;
}

void TContactImporter::ensureBatch()
{
    // A long import is committed in pieces, after BatchSize writes or BatchMilliseconds, so a
    // failed commit loses at most one batch.
    if (m_batch &&
        (m_uncommitted.size() >= BatchSize || m_batchTimer.elapsed() >= BatchMilliseconds))
        commit();
    if (!m_batch) {
        m_batch = std::make_unique<TProfileBatch>(m_callers.FileName());
        m_batchTimer.start();
    }
}

void TContactImporter::wrote(const QString& name, bool added)
{
    (added ? m_summary.added : m_summary.updated) += 1;
    // Writes are remembered until the commit, so a failed commit can take them back out of the
    // counts.
    m_uncommitted.append({name, added});
}

void TContactImporter::commit()
{
    if (!m_batch)
        return;
    if (m_picturesUnsynced) {
        // The pictures reach the disk before the records that name them: one sync of the
        // folder's file system instead of one per picture.
        m_picturesUnsynced = false;
        const FileDescriptor folder(
            ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // When the folder cannot be opened, the sync is left out and the commit still runs.
        if (folder)
            ::syncfs(folder.get());
    }
    const bool ok = m_batch->commit();
    // The batch is closed whether or not the commit succeeded; ensureBatch opens a new one.
    m_batch.reset();
    if (!ok) {
        // None of the batch reached the file: its callers are reported as failed.
        const QString error = IniDBErrorMessage(-7004);
        for (const auto& [name, added] : std::as_const(m_uncommitted)) {
            (added ? m_summary.added : m_summary.updated) -= 1;
            m_summary.failed.append(name + QStringLiteral(": ") + error);
        }
    }
    m_uncommitted.clear();
    // The next batch reads the file as it is now (another writer may have changed it, and
    // a batch that failed left it as it was).
    m_callers.Records().Close();
}

QString TContactImporter::ReasonText(Reason reason)
{
    // Each reason maps to its message in the current language; an unknown value gives empty text.
    switch (reason) {
    case Reason::AlreadyStored:
        return msg("msgImportAlreadyStored");
    case Reason::OtherNumber:
        return msg("msgImportOtherNumber");
    case Reason::NameTwice:
        return msg("msgImportNameTwice");
    case Reason::NoName:
        return msg("msgImportNoName");
    case Reason::BadName:
        return msg("msgImportBadName");
    case Reason::NoNumber:
        return msg("msgImportNoNumber");
    case Reason::BadNumber:
        return msg("msgImportBadNumber");
    case Reason::NumberTooLong:
        return msg("msgImportNumberTooLong");
    }
    return QString();
}

QStringList TContactImporter::SummaryLines(const Summary& s)
{
    QStringList lines;
    const QString indent = QStringLiteral("  ");
    // Lines come in this order: file errors, a full list, a cancel, counts, counts per reason,
    // skip details, the number of further skips, failures, and notes.
    for (const QString& e : s.fileErrors)
        lines.append(e);
    if (!s.full.isEmpty())
        lines.append(msg("msgImportFull") + s.full);
    if (s.cancelled)
        lines.append(msg("msgImportCancelled"));
    lines.append(msg("msgImportAdded") + QString::number(s.added));
    lines.append(msg("msgImportUpdated") + QString::number(s.updated));
    lines.append(msg("msgImportSkipped") + QString::number(s.skippedTotal()));
    for (int r = 0; r < ReasonCount; ++r) {
        if (s.skippedCount[r] > 0)
            lines.append(indent + ReasonText(Reason(r)) + QStringLiteral(": ") +
                         QString::number(s.skippedCount[r]));
    }
    for (const Skipped& k : s.skipped) {
        if (k.reason == Reason::AlreadyStored)
            continue; // what was there already needs no word each
        // A skip without a name is shown as "?".
        QString line = indent + indent + (k.name.isEmpty() ? QStringLiteral("?") : k.name);
        if (!k.number.isEmpty())
            line += QStringLiteral(" ") + k.number;
        lines.append(line + QStringLiteral(": ") + ReasonText(k.reason));
    }
    // AlreadyStored details are hidden above, yet they count in skipped, so this line counts only
    // the skips past the MaxDetails cap.
    if (s.skippedTotal() > s.skipped.size())
        lines.append(indent + indent + msg("msgImportMoreProblems") +
                     QString::number(s.skippedTotal() - s.skipped.size()));
    lines.append(msg("msgImportFailed") + QString::number(s.failed.size()));
    for (const QString& f : s.failed)
        lines.append(indent + f);
    for (const QString& n : s.notes)
        lines.append(n);
    return lines;
}
