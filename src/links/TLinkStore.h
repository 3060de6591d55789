#pragma once
/**
 * The stored application links: one group per application under [DDESetup] of the
 * settings files, in the manner of INI groups, each with five values:
 *
 *     [DDESetup]
 *     Notifications\Type=DDE
 *     Notifications\Topic=org.freedesktop.Notifications|/org/freedesktop/Notifications
 *     Notifications\PokeData=
 *     Notifications\PokeLocation=
 *     Notifications\Commands=org.freedesktop.Notifications.Notify "Ringtell" 0 ...
 *
 * "Type" is "DDE" for a D-Bus link and "VBS" for a shell script (the names the files of
 * every version use). The selected link is "CurrentDDESetting" in [Settings].
 *
 * Names match without regard to case, as every name of the file does. An application name
 * may hold any text: "%", "=", "\" and control characters, and "[" or blanks at its ends,
 * are written as "%" and two hex digits. A value may hold any text too: "\" is written as
 * "\\", a line break as "\n" (LF) or "\r" (CR), other control characters but the tab as
 * "\xHH", and a value with blanks at its ends, or in double quotes, goes in double quotes.
 *
 * The list is kept as a whole (SettingsFiles::writeSection): a person's own file that has
 * a [DDESetup] holds their whole list, else the machine's file holds it; a person who may
 * not write the machine's file gets a copy of its list in their own with their first
 * change.
 *
 * Every function opens the file afresh: what cannot be read comes out empty, what cannot
 * be written anywhere is reported by the settings files' failure handling. Each write
 * replaces the file whole.
 */
#include <QString>
#include <QStringList>

class TLinkStore
{
public:
    /** The section of the links. */
    static QString Section();

    /** The names of the stored links, each once, in the list's order (see SortNames). */
    static QStringList LoadApplicationList();
    /**
     * The value of an application's link; empty when missing. Reading a link that is not
     * stored creates it, with no values, so that it is listed from then on.
     */
    static QString ReadLinkValue(const QString& application, const QString& valueName);
    static void WriteLinkValue(const QString& application, const QString& valueName,
                               const QString& text);
    /** Writes several values of one link as one replacement of the file. */
    static void WriteLinkValues(const QString& application,
                                const QList<std::pair<QString, QString>>& values);
    /** Removes every value of the application's link. */
    static void DeleteLink(const QString& application);

    /** The order of the list: letter case ignored, then by code point. */
    static void SortNames(QStringList& names);

    /** The key of one value of a link as it stands in the file. */
    static QString KeyOf(const QString& application, const QString& valueName);
    /** A value as the file holds it, and back. */
    static QString EncodeValue(const QString& text);
    static QString DecodeValue(const QString& stored);
    /** An application name as it stands in a key, and back. */
    static QString EncodeName(const QString& name);
    static QString DecodeName(const QString& stored);
};
