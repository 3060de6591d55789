#pragma once
/**
 * One call action as its section of the settings file describes it: [Action NAME], read
 * from the person's file when it has the section, else the machine's (the daemon's file).
 *
 *     [Action phone]
 *     Kind=http
 *     Events=incoming,missed
 *     URL=https://ntfy.sh/
 *     Body={"topic": "ringtell", "message": "{name} {number}"}
 *
 * Lists are numbered keys, one item each (Argument1=, Argument2=, ...; Header1=, ...), read
 * from 1 up to the first number missing: no item is ever split or unquoted by a rule a
 * caller's text could play with. A value in double quotes loses that one pair, so that an
 * empty argument or one with blanks at its edges can be written.
 */
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

struct ActionDefinition
{
    enum class Kind
    {
        Program,
        Http,
    };
    enum class BodyType
    {
        Json,
        Form,
        Text,
    };
    /** The events an action can fire on, as bits of events. */
    enum Event : unsigned
    {
        Incoming = 1,
        Missed = 2,
        Answered = 4,
        Blocked = 8,
    };

    /** The section's name after "Action ": how the log names the action. */
    QString name;
    Kind kind = Kind::Program;
    unsigned events = Incoming;
    /** Seconds a program may run, or one try of a request may take. */
    int timeoutSeconds = 30;

    QString program;
    QStringList arguments;

    QString method;
    QString url;
    /** Header templates: name and value. */
    QList<QPair<QString, QString>> headers;
    QString body;
    BodyType bodyType = BodyType::Json;
    /** Tries after the first that failed for a reason that may pass. */
    int retries = 3;

    static constexpr int MaxListItems = 64;
    /** Actions read at most; the sections past them are refused. */
    static constexpr int MaxActions = 32;
    static constexpr int MaxRetries = 10;
    static constexpr int MaxTimeoutSeconds = 3600;
    static constexpr const char* SectionPrefix = "Action ";

    /** Whether the action fires on the event of that name (incoming, missed, ...). */
    bool firesOn(unsigned event) const { return (events & event) != 0; }
    /** The event's word; empty for none. */
    static QString eventName(unsigned event);

    /**
     * The action of section (named "Action NAME") in file; nothing with the reason in error
     * when its settings cannot work.
     */
    static std::optional<ActionDefinition> read(const QString& section, const QString& file,
                                                QString& error);
    /**
     * Every action of the settings files, each from the file that holds its section (the
     * person's first); the reasons for those that cannot work in errors, one each.
     */
    static QList<ActionDefinition> readAll(QStringList& errors);
};
