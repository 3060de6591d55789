#pragma once
/**
 * "Import contacts..." of the Record menu: asks for contacts files, imports them into the
 * caller list with a progress dialog (which can cancel) and shows the summary in a box.
 * When callers are stored under an imported name with another number, it asks whether to
 * replace their numbers and, if so, imports again with updating. The import itself is
 * TContactImporter's; this only shows it.
 */
#include "contacts/TContactImporter.h"

#include <QStringList>

#include <functional>

class QWidget;

class TImportContacts
{
public:
    /** Imports into Callers.DB in folder; returns the summary (empty when nothing chosen). */
    static TContactImporter::Summary Run(QWidget* owner, const QString& folder);

    /** Lets a test choose the files in place of a person; an empty function asks again. */
    static void SetFilesAnswer(std::function<QStringList()> answer);

    /** The most lines of the summary shown in the box; the rest are counted. */
    static constexpr int MaxShownLines = 30;
};
