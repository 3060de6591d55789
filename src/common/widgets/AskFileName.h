#pragma once
/**
 * Asking a person for a file name with the save kind of file dialog, so the file need
 * not exist yet:
 *
 *     const QString name = AskFileName(
 *         QStringLiteral("Windows audio files (*.WAV)|*.WAV|All files (*.*)|*.*"),
 *         field->text(), QStringLiteral(".WAV"), QString(), dialog);
 *
 * filter holds pairs of description and pattern, all separated by "|". Patterns match
 * without regard to letter case, and "*.*" also matches names without a dot.
 */
#include <QString>

#include <functional>

class QWidget;

/**
 * The chosen file name, or def when the dialog ends without one. title is used when not
 * empty; defaultExtension (".WAV") is added to a name typed without one.
 */
QString AskFileName(const QString& filter, const QString& def, const QString& defaultExtension,
                    const QString& title, QWidget* owner = nullptr);

using FileNameAnswer =
    std::function<QString(const QString& filter, const QString& def,
                          const QString& defaultExtension, const QString& title)>;
/**
 * Lets a test answer in place of the person: AskFileName and AskExistingFileName return
 * what answer gives (with an empty defaultExtension for the latter), an empty text
 * counting as a cancel. An empty function shows the dialog again.
 */
void SetFileNameAnswer(FileNameAnswer answer);

/**
 * Asking a person to choose a file that exists, with the open kind of file dialog (the
 * voice files). It starts at def when def names an existing file, else in folder, and
 * gives the chosen file, or def when the dialog ends without one.
 */
QString AskExistingFileName(const QString& filter, const QString& def, const QString& folder,
                            const QString& title, QWidget* owner = nullptr);

/** The filter in the form of QFileDialog's name filters. */
QStringList FileDialogFilters(const QString& filter);
