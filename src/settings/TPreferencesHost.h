#pragma once
/**
 * What the preferences dialog needs of the program it belongs to. The dialog works on a
 * copy of the program's settings record: it takes the record from here, changes the
 * fields it shows and hands the record back when it closes; it never sees the
 * controller, which implements this interface.
 *
 *     TfSettings dialog(controller);   // controller: a TPreferencesHost
 *
 * The help topic is no business of the dialog's: it only signals that it is shown or
 * active (TfSettings::helpTopicShown), and its owner sets the topic.
 */
#include "common/DirectoryUpdateResult.h"
#include "settings/Settings.h"

#include <QString>
#include <QStringList>

class TPreferencesHost
{
public:
    virtual ~TPreferencesHost() = default;

    /** The settings record the dialog shows. */
    virtual const TAppSettings& PreferenceValues() const = 0;
    /** The line in use; empty when none is selected (a client has none). */
    virtual QString CurrentLineName() const = 0;
    /** The lines the device box offers. */
    virtual QStringList UsableLines() const = 0;
    /** The names of the web directories; empty when the list cannot be read. */
    virtual QStringList DirectoryNames() = 0;

    /** A mode chosen in the dialog is laid out at once; it is stored only on close. */
    virtual void PreviewMode(int mode) = 0;
    /** A line chosen in the dialog: the line is closed, selected and opened again. */
    virtual void ChangeLine(const QString& lineName) = 0;
    /**
     * Why a typed line name cannot be opened, in the person's language, as far as that shows
     * without opening it (a device that is not there); empty when nothing is in the way.
     */
    virtual QString LineProblem(const QString& lineName) const = 0;
    /** Whether an edit of the server port takes effect only after a restart. */
    virtual bool PortChangeNeedsRestart() const = 0;
    /** Fetches the directory list from the update server. */
    virtual DirectoryUpdateResult UpdateDirectoryList() = 0;
    /**
     * The dialog closed: values is the record it was given, with the fields it shows as
     * they stand (each cut to its capacity). It becomes the program's record.
     */
    virtual void ApplyPreferences(const TAppSettings& values) = 0;

protected:
    TPreferencesHost() = default;
    TPreferencesHost(const TPreferencesHost&) = default;
    TPreferencesHost& operator=(const TPreferencesHost&) = default;
};
