/*
 * Asks for a file name through a QFileDialog, or through a preset answer function when one is set,
 * and falls back to def when the answer is empty or the dialog is cancelled. AskFileName and
 * AskExistingFileName both check the file-scope presetAnswer first, so a test that sets it never
 * opens a dialog, and setting an empty function brings the dialogs back. FileDialogFilters turns
 * the pipe-separated pairs of description and pattern into the name filters both dialogs use.
 */
#include "common/widgets/AskFileName.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

// Shared by both asking functions; it converts to false while empty, which is until
// SetFileNameAnswer stores a function.
FileNameAnswer presetAnswer;

} // namespace

void SetFileNameAnswer(FileNameAnswer answer)
{
    presetAnswer = std::move(answer);
}

// Parts are taken two at a time, so an odd last part with no pattern is dropped:
// "Audio|*.wav|Extra" gives one filter.
QStringList FileDialogFilters(const QString& filter)
{
    QStringList filters;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts.at(i).trimmed();
        const QString pattern = parts.at(i + 1).trimmed();
        // The description usually repeats its pattern; QFileDialog takes it from one place.
        const QString shown = QLatin1Char('(') + pattern + QLatin1Char(')');
        // Example: "Windows audio files (*.WAV)|*.WAV" loses its repeated "(*.WAV)" here and ends
        // as "Windows audio files (*.WAV *.wav)".
        if (description.endsWith(shown))
            description = description.chopped(shown.size()).trimmed();
        QStringList patterns;
        for (const QString& p : pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // "*.*" becomes "*", which also matches names without a dot, and gets no case
            // variants.
            if (p == QLatin1String("*.*")) {
                patterns << QStringLiteral("*");
                continue;
            }
            patterns << p;
            // File names here are case sensitive; "*.WAV" should still find "ring.wav".
            if (p.toLower() != p)
                patterns << p.toLower();
            if (p.toUpper() != p)
                patterns << p.toUpper();
        }
        // A mixed-case pattern such as "*.Wav" can add a form already listed elsewhere in the same
        // filter; only the first of each is kept.
        patterns.removeDuplicates();
        filters << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

QString AskFileName(const QString& filter, const QString& def, const QString& defaultExtension,
                    const QString& title, QWidget* owner)
{
    QString chosen;
    // With a preset answer the dialog is never built, and owner is not used.
    if (presetAnswer) {
        chosen = presetAnswer(filter, def, defaultExtension, title);
    } else {
        QFileDialog dialog(owner, title);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // Choosing an existing voice file is the normal case, not an overwrite.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setNameFilters(FileDialogFilters(filter));
        // QFileDialog wants the suffix without its dot, so ".WAV" becomes "WAV".
        QString suffix = defaultExtension;
        if (suffix.startsWith(QLatin1Char('.')))
            suffix.remove(0, 1);
        dialog.setDefaultSuffix(suffix);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    // An empty preset answer counts the same as a cancel.
    return chosen.isEmpty() ? def : chosen;
}

QString AskExistingFileName(const QString& filter, const QString& def, const QString& folder,
                            const QString& title, QWidget* owner)
{
    if (presetAnswer) {
        // The answer sees an empty defaultExtension here and never sees folder.
        const QString chosen = presetAnswer(filter, def, QString(), title);
        return chosen.isEmpty() ? def : chosen;
    }
    QFileDialog dialog(owner, title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(FileDialogFilters(filter));
    const QFileInfo current(def);
    // The dialog opens at def with def selected only when def names an existing file; otherwise it
    // starts in folder.
    if (!def.isEmpty() && current.isFile()) {
        dialog.setDirectory(current.absolutePath());
        dialog.selectFile(current.fileName());
    } else {
        dialog.setDirectory(folder);
    }
    QString chosen;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        chosen = dialog.selectedFiles().first();
    return chosen.isEmpty() ? def : chosen;
}
