/*
 * Runs the import for the user: Run() takes the files from the test hook or a file dialog, imports
 * them without updating under a modal progress dialog, and when callers were skipped for another
 * number offers a second, updating pass whose figures it merges into the first summary before
 * showing it.
 */
#include "contacts/widgets/TImportContacts.h"

#include "contacts/widgets/TPictureWriter.h"
#include "controls/widgets/TMessageBox.h"
#include "language/Clanguage.h"

#include <QDir>
#include <QFileDialog>
#include <QProgressDialog>

namespace {

// Set by SetFilesAnswer(); while it is empty, Run() shows the file dialog.
std::function<QStringList()> filesAnswer;

QString msg(const char* key)
{
    return LanguageText(QLatin1String(key));
}

// Each pass has its own importer and picture writer; the bar runs 0..1000, so 3 MB done of 12 MB
// shows 250, and a total of 0 shows 0.
TContactImporter::Summary importWithProgress(QWidget* owner, const QString& folder,
                                             const QStringList& files, bool update)
{
    QProgressDialog progress(msg("msgImportProgress"), msg("msgImportCancel"), 0, 1000, owner);
    progress.setWindowTitle(msg("msgImportTitle"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    TPictureWriter pictures;
    TContactImporter importer(folder, &pictures);
    importer.SetUpdate(update);
    importer.SetNumberRule(TNumberRule::FromSettings());
    importer.onProgress = [&](qint64 done, qint64 total) {
        progress.setValue(total > 0 ? int(done * 1000 / total) : 0);
    };
    importer.isCancelled = [&] {
        return progress.wasCanceled();
    };
    importer.Import(files);
    progress.setValue(1000);
    return importer.summary();
}

void showSummary(QWidget* owner, const TContactImporter::Summary& summary)
{
    QStringList lines = TContactImporter::SummaryLines(summary);
    if (lines.size() > TImportContacts::MaxShownLines) {
        // With 45 lines, 29 are kept and the last one counts 16 more, so the box shows
        // MaxShownLines lines.
        const qsizetype more = lines.size() - TImportContacts::MaxShownLines + 1;
        lines = lines.first(TImportContacts::MaxShownLines - 1);
        lines.append(msg("msgImportMoreProblems") + QString::number(more));
    }
    TMessageBox::notice(owner, msg("msgImportTitle"),
                        summary.complete() ? TMessageBox::Information : TMessageBox::Warning,
                        lines.join(QLatin1Char('\n')));
}

} // namespace

void TImportContacts::SetFilesAnswer(std::function<QStringList()> answer)
{
    filesAnswer = std::move(answer);
}

TContactImporter::Summary TImportContacts::Run(QWidget* owner, const QString& folder)
{
    const QStringList files =
        filesAnswer
            ? filesAnswer()
            : QFileDialog::getOpenFileNames(owner, msg("msgImportTitle"), QDir::homePath(),
                                            msg("msgImportFileFilter") + QStringLiteral(";;*"));
    if (files.isEmpty())
        return {};
    using Reason = TContactImporter::Reason;
    TContactImporter::Summary summary = importWithProgress(owner, folder, files, false);
    // The second pass is offered only when some numbers differ, the list had room and nothing was
    // cancelled.
    if (summary.skippedCount[int(Reason::OtherNumber)] > 0 && summary.full.isEmpty() &&
        !summary.cancelled &&
        TMessageBox::yesNo(owner, msg("msgImportTitle"), msg("msgImportAskUpdate")) ==
            TMessageBox::Yes) {
        // Everything else of the files is stored now: the second pass only updates. Its
        // figures replace those of the callers the first pass left alone.
        const TContactImporter::Summary again = importWithProgress(owner, folder, files, true);
        summary.updated += again.updated;
        // added stays the first pass's; the counts and details of these two reasons come from the
        // second, its details appended after the first pass's others.
        for (const Reason r : {Reason::OtherNumber, Reason::NameTwice})
            summary.skippedCount[int(r)] = again.skippedCount[int(r)];
        summary.skipped.removeIf([](const TContactImporter::Skipped& k) {
            return k.reason == Reason::OtherNumber || k.reason == Reason::NameTwice;
        });
        for (const TContactImporter::Skipped& k : again.skipped) {
            if (k.reason == Reason::OtherNumber || k.reason == Reason::NameTwice)
                summary.skipped.append(k);
        }
        summary.failed += again.failed;
        // File errors, the full marker and cancellation describe the later reading, so they
        // replace the first pass's; notes stay the first pass's.
        summary.fileErrors = again.fileErrors;
        summary.full = again.full;
        summary.cancelled = again.cancelled;
    }
    showSummary(owner, summary);
    return summary;
}
