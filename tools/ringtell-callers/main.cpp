// ringtell-callers: keeps the caller list (Callers.DB) from a terminal, through the same
// record store and with the same errors as the program, and shows the call history.
#include "carddav/ContactSync.h"
#include "common/Rt_common.h"
#include "contacts/ImportNumber.h"
#include "contacts/TContactImporter.h"
#include "history/TCallHistory.h"
#include "language/Clanguage.h"
#include "store/CallRules.h"
#include "store/CallerBook.h"
#include "store/EIniDBException.h"
#include "store/TIniDatabase.h"
#ifdef RINGTELL_HAVE_PICTURES
#include "contacts/widgets/TPictureWriter.h"
#endif

#include <QCoreApplication>
#include <QLockFile>
#include <QTextStream>

#include <cstdio>

namespace {

/** The help text; the lengths are the caller book's. */
QString usage()
{
    // %1 takes CallerBook's name length and %2 its number length, so the help quotes the limits
    // the book itself uses.
    return QStringLiteral(
               "Usage: ringtell-callers COMMAND [ARGUMENTS]\n"
               "\n"
               "Keeps the caller list Callers.DB in $RINGTELL_HOME; when that is not set, beside "
               "this\n"
               "program, or for an installed program in ~/.local/share/ringtell ($XDG_DATA_HOME), "
               "as\n"
               "the desktop program does. A missing list is created empty.\n"
               "\n"
               "Commands:\n"
               "  list                  print every caller as NAME<TAB>NUMBER, in the program's "
               "order\n"
               "  find NUMBER           print every caller whose number is exactly NUMBER, written "
               "as\n"
               "                        a call shows it (555-123-4567 for ten digits)\n"
               "  add NAME NUMBER       add a caller\n"
               "  update NAME NUMBER    set the number of the caller NAME\n"
               "  delete NAME           remove the caller NAME and its picture NAME.bmp\n"
               "  history [N]           print the last N calls (20 when N is not given), newest\n"
               "                        first, as DATE "
               "TIME<TAB>NUMBER<TAB>NAME<TAB>stored|unknown<TAB>\n"
               "                        answered|missed|blocked|unknown<TAB>DURATION (m:ss, - when "
               "unknown)<TAB>LINE\n"
               "  block ENTRY           add ENTRY to the block list Blocked.txt: a number, a "
               "prefix\n"
               "                        such as 0900*, WITHHELD, NO NUMBER or a name pattern\n"
               "  unblock ENTRY         remove ENTRY from the block list\n"
               "  blocked               print the entries of the block list\n"
               "  import [--update] [--format vcard|fritzbox|csv] FILE...\n"
               "                        add the contacts of vCard files, Fritz!Box phonebooks or "
               "CSV\n"
               "                        tables (the format is told from the content)\n"
               "  sync                  sync the callers with the CardDAV address book of the\n"
               "                        settings ContactsURL, ContactsUser and ContactsPassword\n"
               "  --help                show this text and where the caller list is\n"
               "  --version             print the program's version\n"
               "\n"
               "Names are cut to %1 characters, as the program cuts them, and match without "
               "regard\n"
               "to letter case. add refuses, with a message, a name that is empty, begins with "
               "( or [,\n"
               "holds /, = or a control character, or is Default, Defaults or Index (the names "
               "of the\n"
               "program's own files), as every other way of adding a caller does.\n"
               "\n"
               "add and update store the number as the line reports it, as import does (see "
               "below),\n"
               "so that the caller is found when they call: \"555 123 4567\" and \"(555) "
               "123-4567\"\n"
               "are stored as 555-123-4567. A number with letters or signs among its digits, one\n"
               "longer than %2 characters or an empty one is refused with a message. A text of\n"
               "letters only, such as BLOCKED (a withheld number) or NO DATA, is stored as typed.\n"
               "The desktop program's own Save stores the number as typed.\n"
               "\n"
               "list and find skip entries of the list that cannot be read (a name longer than %1\n"
               "characters or with a control character, an [Index] line whose value is not #) and\n"
               "say so once on standard error, as the program's call search skips them.\n"
               "\n"
               "history reads Calls.log in the same folder; lines that are no call are skipped "
               "and\n"
               "counted on standard error. A missing history prints nothing.\n"
               "\n"
               "import makes one caller per number: NAME, NAME (mobile), NAME (work), ... Numbers "
               "are\n"
               "stored as the line reports them: digits only, a leading + as 00 (or in the "
               "national\n"
               "form when the settings CountryCode and AreaCode are set), ten digits as "
               "AAA-BBB-CCCC;\n"
               "numbers longer than %2 characters are skipped. A caller stored under the same "
               "name\n"
               "with the same number is skipped; with another number it is changed only with\n"
               "--update. Pictures become NAME.bmp. A summary (added, updated, skipped with "
               "reasons,\n"
               "failed) goes to standard output.\n"
               "\n"
               "Exit status: 0 on success (also when find matches nothing or entries were "
               "skipped),\n"
               "1 when a number or a block entry is refused, unblock finds no such entry, the\n"
               "caller list reports an error (the message goes\n"
               "to standard error) or, for import, when a file could not be read, a caller could "
               "not\n"
               "be stored or the list is full, for sync when the sync failed or the list is full,\n"
               "2 on wrong usage.\n"
               "\n"
               "sync reads the address books at ContactsURL (a book, the server, or its user's\n"
               "address) and makes each contact callers as import does; contacts changed or\n"
               "deleted on the server change or remove their callers, callers stored by hand\n"
               "stay as they are. Only changed contacts are fetched. It prints its progress,\n"
               "then added, updated, removed and skipped.\n")
        .arg(CallerBook::NameLength)
        .arg(CallerBook::NumberLength);
}

// One stream on stdout serves every command and always writes UTF-8; anything sent to stderr
// through fprintf is preceded by a flush of this stream so the outputs keep their order.
QTextStream& out()
{
    static QTextStream s(stdout);
    s.setEncoding(QStringConverter::Utf8);
    return s;
}

// Prints the reason, a blank line and the whole help on stderr, and returns 2, the status for
// wrong usage, so callers can write return usageError(...).
int usageError(const QString& text)
{
    std::fprintf(stderr, "ringtell-callers: %s\n\n%s", text.toUtf8().constData(),
                 usage().toUtf8().constData());
    return 2;
}

/** One line on standard error when entries of the list could not be read. */
void reportSkipped(CallerBook& callers)
{
    // Counts the keys the record store could not read; with none, nothing is printed.
    const qsizetype skipped = callers.Records().GetUnreadableKeys().size();
    if (skipped == 0)
        return;
    // Flushing first keeps the listed callers ahead of this note when both streams share a
    // terminal.
    out().flush();
    // One key gives "entry", three give "entries".
    std::fprintf(stderr, "ringtell-callers: skipped %lld unreadable entr%s of [Index] in %s\n",
                 static_cast<long long>(skipped), skipped == 1 ? "y" : "ies",
                 callers.FileName().toUtf8().constData());
}

// One NAME<TAB>NUMBER line per record, in the order given; callers flush afterwards.
void print(const QList<TCallerRecord>& records)
{
    for (const TCallerRecord& record : records)
        out() << record.CallerName << '\t' << record.CallerID << '\n';
}

/** The number as add and update store it; false (with the reason on stderr) when refused. */
bool storedNumber(const QString& typed, QString& number)
{
    // The typed text is brought to the form the line reports, under the same number rule from the
    // settings that import uses.
    const TImportedNumber n = NormalizeTypedNumber(typed, TNumberRule::FromSettings());
    // On any problem the refusal is printed, number is left untouched and false is returned, so
    // keep exits 1 before the list is changed.
    if (n.problem != TImportedNumber::None) {
        std::fprintf(stderr, "ringtell-callers: %s\n",
                     NumberRefusal(typed, n.problem).toUtf8().constData());
        return false;
    }
    number = n.number;
    return true;
}

/** Runs a command on the caller list; the exit status. */
int keep(const QString& command, const QStringList& args)
{
    // Failures of the store reach the user only through what it throws: main catches
    // std::exception, prints its text and exits 1.
    CallerBook callers;
    callers.SetFileName(AppFolder() + CallerDBFileName());
    callers.Records().Open();
    QString number;
    // main has checked the argument count for list, find, add, update and delete, so args.at(0)
    // and args.at(1) exist where they are read.
    if (command == QLatin1String("list")) {
        print(callers.All());
        reportSkipped(callers);
    } else if (command == QLatin1String("find")) {
        // The search of an incoming call, as the daemon and its web page make it.
        print(callers.FindAllByNumber(args.at(0)));
        // The number is matched exactly as typed, so it has to be written in the stored form to be
        // found.
        reportSkipped(callers);
    } else if (command == QLatin1String("add") || command == QLatin1String("update")) {
        // A refused number returns 1 before Add or Update touches the list.
        if (!storedNumber(args.at(1), number))
            return 1;
        // No result of Add or Update is checked here; their errors can only leave by exception.
        if (command == QLatin1String("add"))
            callers.Add(args.at(0), number);
        else
            callers.Update(args.at(0), number);
    } else if (!callers.Remove(args.at(0))) {
        // Only delete is left after the argument check; a Remove that finds nothing is turned into
        // the list's not-found status through CheckIniDBStatus.
        CheckIniDBStatus(IDB_RECORD_NOT_FOUND);
    }
    // Reaching here means success; every failure above either returned 1 or left by exception.
    return 0;
}

/** Edits or prints the block list in the data folder; the exit status. */
int blockList(const QString& command, const QStringList& args)
{
    // blocked takes no argument, block and unblock exactly one; "block" with none gives "block
    // takes 1 argument(s)" and exit 2.
    const int wanted = command == QLatin1String("blocked") ? 0 : 1;
    if (args.size() != wanted)
        return usageError(QStringLiteral("%1 takes %2 argument(s)").arg(command).arg(wanted));
    CallRules rules;
    // The block list lives in the same data folder as the caller list.
    rules.setFolder(AppFolder());
    if (command == QLatin1String("blocked")) {
        for (const QString& entry : rules.blocked().entries())
            out() << entry << '\n';
        out().flush();
        return 0;
    }
    QString error;
    // add and remove report why they failed through error, such as an entry add refuses or one
    // remove cannot find; the text goes to stderr with exit 1.
    const bool done = command == QLatin1String("block")
                          ? rules.blocked().add(args.at(0), &error)
                          : rules.blocked().remove(args.at(0), &error);
    if (!done) {
        std::fprintf(stderr, "ringtell-callers: %s\n", error.toUtf8().constData());
        return 1;
    }
    return 0;
}

/** The last count calls, newest first; lines that are no call are counted on stderr. */
int history(qsizetype count)
{
    TCallHistory calls;
    // The history is read from the same folder as the caller list.
    calls.SetFileName(AppFolder() + QStringLiteral("Calls.log"));
    TCallQuery query;
    // main has checked the count is 1 or more; the default is 20.
    query.Limit = count;
    const TCallPage page = calls.Read(query);
    for (const TCallEntry& call : page.Calls) {
        // A negative duration means unknown and prints "-"; otherwise minutes and two-digit
        // seconds, so 125 seconds prints 2:05.
        const QString duration = call.DurationSeconds < 0
                                     ? QStringLiteral("-")
                                     : QStringLiteral("%1:%2")
                                           .arg(call.DurationSeconds / 60)
                                           .arg(call.DurationSeconds % 60, 2, 10, QLatin1Char('0'));
        // Times are shown in local time, and an empty line prints "-" so every row keeps seven
        // tab-separated columns.
        out() << call.Time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) << '\t'
              << call.Number << '\t' << call.Name << '\t' << (call.Known ? "stored" : "unknown")
              << '\t' << TCallEntry::OutcomeText(call.Outcome) << '\t' << duration << '\t'
              << (call.Line.isEmpty() ? QStringLiteral("-") : call.Line) << '\n';
    }
    // Flushed before the stderr notes so they follow the listing.
    out().flush();
    if (page.Skipped > 0)
        std::fprintf(stderr, "ringtell-callers: skipped %lld line%s of %s that hold no call\n",
                     static_cast<long long>(page.Skipped), page.Skipped == 1 ? "" : "s",
                     calls.FileName().toUtf8().constData());
    // Calls that were read are printed before a read failure is reported; the status is then 1
    // even though some calls were shown.
    if (!page.Ok) {
        std::fprintf(stderr, "ringtell-callers: cannot read %s: %s\n",
                     calls.FileName().toUtf8().constData(), page.Error.toUtf8().constData());
        return 1;
    }
    return 0;
}

// args is taken by value because the loop consumes it with takeFirst.
int import(QStringList args)
{
    bool update = false;
    ContactFormat format = ContactFormat::Unknown;
    QStringList files;
    // Options and files may come in any order until "--".
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--update")) {
            update = true;
        } else if (a == QLatin1String("--format") || a.startsWith(QLatin1String("--format="))) {
            // Both "--format csv" and "--format=csv" are read; a bare "--format" at the end passes
            // an empty name to ContactFormatFromName.
            const QString name = a.contains(QLatin1Char('=')) ? a.section(QLatin1Char('='), 1)
                                 : args.isEmpty()             ? QString()
                                                              : args.takeFirst();
            format = ContactFormatFromName(name);
            if (format == ContactFormat::Unknown)
                return usageError(QStringLiteral("--format takes vcard, fritzbox or csv"));
        } else if (a == QLatin1String("--")) {
            // After "--" every remaining word is a file, even one beginning with "--".
            files += args;
            args.clear();
        } else if (a.startsWith(QLatin1String("--"))) {
            // Any other word beginning with "--" is refused; a lone "-" is taken as a file name.
            return usageError(QStringLiteral("unknown option \"%1\"").arg(a));
        } else {
            files.append(a);
        }
    }
    // Options without any file are a usage error (exit 2), not a failed import.
    if (files.isEmpty())
        return usageError(QStringLiteral("import takes one or more files"));

#ifdef RINGTELL_HAVE_PICTURES
    // Pictures are handed a writer only in builds with picture support; otherwise the importer
    // gets nullptr in its place.
    TPictureWriter pictures;
    TContactImporter importer(AppFolder(), &pictures);
#else
    TContactImporter importer(AppFolder(), nullptr);
#endif
    // update, format and number rule are all set before Import runs.
    importer.SetUpdate(update);
    importer.SetFormat(format);
    importer.SetNumberRule(TNumberRule::FromSettings());
    importer.Import(files);
    // Every summary line goes to stdout, whatever the outcome.
    for (const QString& line : TContactImporter::SummaryLines(importer.summary()))
        out() << line << '\n';
    out().flush();
    // The exit status is 0 only when the summary reports the import complete.
    return importer.summary().complete() ? 0 : 1;
}

/** One sync with the address book of the settings; the exit status. */
int syncContacts()
{
    const ContactSyncSettings settings = ContactSyncSettings::fromSettings();
    // Without address book settings the sync is not tried: the message comes from the language
    // texts and the status is 1.
    if (!settings.isSet()) {
        std::fprintf(stderr, "ringtell-callers: %s\n",
                     LanguageText(QStringLiteral("msgSyncNotSet")).toUtf8().constData());
        return 1;
    }
    // The daemon or the desktop program may be syncing the same folder: one at a time.
    QLockFile lock(AppFolder() + QStringLiteral("ContactsSync.lock"));
    // A stale time of 0 means the lock is never treated as stale by age; tryLock waits up to 60 *
    // 1000 ms (one minute) for the other holder.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(60 * 1000)) {
        std::fprintf(stderr, "ringtell-callers: another program is syncing the contacts\n");
        return 1;
    }
#ifdef RINGTELL_HAVE_PICTURES
    TPictureWriter pictures;
    ContactSync contacts(AppFolder(), &pictures);
#else
    ContactSync contacts(AppFolder(), nullptr);
#endif
    // Each progress line is flushed at once so it shows while the sync is still running.
    contacts.onProgress = [](const QString& text) {
        out() << text << '\n';
        out().flush();
    };
    // The flag handed to fetch is never set here, so nothing breaks the sync off from outside.
    const std::atomic<bool> never{false};
    // apply runs only after fetch succeeded; the result lines are printed either way.
    if (contacts.fetch(settings, &never, contacts.listHasRoom()))
        contacts.apply();
    const ContactSyncResult& result = contacts.result();
    for (const QString& line : result.lines())
        out() << line << '\n';
    out().flush();
    // Exit 0 needs both a successful sync and an empty full list; callers that did not fit make it
    // 1 even when the sync itself worked.
    return result.ok() && result.full.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ringtell-callers"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RINGTELL_VERSION));
    // The program name is dropped; the first remaining word is the command.
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    // Help and version are answered before any list is opened; help also prints where the caller
    // list is.
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        std::fputs(usage().toUtf8().constData(), stdout);
        std::printf("\nCaller list: %s\n",
                    QString(AppFolder() + CallerDBFileName()).toUtf8().constData());
        return 0;
    }
    if (command == QLatin1String("--version") || command == QLatin1String("-v")) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    // Argument counts for the commands keep runs; history, import, sync and the block commands
    // check their own arguments before this table is used.
    const QMap<QString, int> arity{{QStringLiteral("list"), 0},
                                   {QStringLiteral("find"), 1},
                                   {QStringLiteral("add"), 2},
                                   {QStringLiteral("update"), 2},
                                   {QStringLiteral("delete"), 1}};
    if (command == QLatin1String("history")) {
        if (args.size() > 1)
            return usageError(QStringLiteral("history takes at most 1 argument"));
        qsizetype count = 20;
        if (!args.isEmpty()) {
            bool ok = false;
            // toLongLong rejects "abc" and "5x"; "0" and "-3" parse but are below 1, so all of
            // them exit 2.
            count = args.at(0).toLongLong(&ok);
            if (!ok || count < 1)
                return usageError(
                    QStringLiteral("history: \"%1\" is not a number of calls (1 or more)")
                        .arg(args.at(0)));
        }
        return history(count);
    }
    if (command == QLatin1String("import"))
        return import(args);
    if (command == QLatin1String("sync")) {
        if (!args.isEmpty())
            return usageError(QStringLiteral("sync takes no arguments"));
        return syncContacts();
    }
    if (command == QLatin1String("block") || command == QLatin1String("unblock") ||
        command == QLatin1String("blocked"))
        return blockList(command, args);
    // Only the commands keep knows get this far, so an unknown word gives exit 2 here.
    if (!arity.contains(command))
        return usageError(QStringLiteral("unknown command \"%1\"").arg(command));
    if (args.size() != arity.value(command))
        return usageError(
            QStringLiteral("%1 takes %2 argument(s)").arg(command).arg(arity.value(command)));

    // Only keep runs inside the try because the store reports its errors by throwing; output
    // already printed is flushed before the error text so it comes first.
    int status = 0;
    try {
        status = keep(command, args);
        out().flush();
    } catch (const std::exception& e) {
        out().flush();
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return status;
}
