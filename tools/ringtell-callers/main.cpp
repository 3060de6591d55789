// ringtell-callers: keeps the caller list (Callers.DB) from a terminal, through the same
// record store and with the same errors as the program, and shows the call history.
#include "common/Rt_common.h"
#include "contacts/TContactImporter.h"
#include "history/TCallHistory.h"
#include "store/CallerSearch.h"
#include "store/TCallerRecord.h"
#include "store/TIniDBase.h"
#ifdef RINGTELL_HAVE_PICTURES
#include "contacts/widgets/TPictureWriter.h"
#endif

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

const char* const usage =
    "Usage: ringtell-callers COMMAND [ARGUMENTS]\n"
    "\n"
    "Keeps the caller list Callers.DB in $RINGTELL_HOME; when that is not set, beside this\n"
    "program, or for an installed program in ~/.local/share/ringtell ($XDG_DATA_HOME), as\n"
    "the desktop program does. A missing list is created empty.\n"
    "\n"
    "Commands:\n"
    "  list                  print every caller as NAME<TAB>NUMBER, in the program's order\n"
    "  find NUMBER           print every caller whose number is exactly NUMBER\n"
    "  add NAME NUMBER       add a caller\n"
    "  update NAME NUMBER    set the number of the caller NAME\n"
    "  delete NAME           remove the caller NAME\n"
    "  history [N]           print the last N calls (20 when N is not given), newest\n"
    "                        first, as DATE TIME<TAB>NUMBER<TAB>NAME<TAB>stored|unknown\n"
    "  import [--update] [--format vcard|fritzbox|csv] FILE...\n"
    "                        add the contacts of vCard files, Fritz!Box phonebooks or CSV\n"
    "                        tables (the format is told from the content)\n"
    "  --help                show this text and where the caller list is\n"
    "  --version             print the program's version\n"
    "\n"
    "Names are cut to 31 characters and numbers to 20, as the program cuts them; names\n"
    "match without regard to letter case.\n"
    "\n"
    "list and find skip entries of the list that cannot be read (a name longer than 31\n"
    "characters or with a control character, an [Index] line whose value is not #) and\n"
    "say so once on standard error, as the program's call search skips them.\n"
    "\n"
    "history reads Calls.log in the same folder; lines that are no call are skipped and\n"
    "counted on standard error. A missing history prints nothing.\n"
    "\n"
    "import makes one caller per number: NAME, NAME (mobile), NAME (work), ... Numbers are\n"
    "stored as the line reports them: digits only, a leading + as 00 (or in the national\n"
    "form when the settings CountryCode and AreaCode are set), ten digits as AAA-BBB-CCCC;\n"
    "numbers longer than 20 characters are skipped. A caller stored under the same name with\n"
    "the same number is skipped; with another number it is changed only with --update.\n"
    "Pictures become NAME.bmp. A summary (added, updated, skipped with reasons, failed) goes\n"
    "to standard output.\n"
    "\n"
    "Exit status: 0 on success (also when find matches nothing or entries were skipped),\n"
    "1 when the caller list reports an error (the message goes to standard error) or, for\n"
    "import, when a file could not be read, a caller could not be stored or the list is\n"
    "full, 2 on wrong usage.\n";

QTextStream& out()
{
    static QTextStream s(stdout);
    s.setEncoding(QStringConverter::Utf8);
    return s;
}

int usageError(const QString& text)
{
    std::fprintf(stderr, "ringtell-callers: %s\n\n%s", text.toUtf8().constData(), usage);
    return 2;
}

TCallerRecord callerRecord(const QString& name, const QString& number)
{
    return {CutText(name, TCallerRecord::NameLength), CutText(number, TCallerRecord::IDLength)};
}

/**
 * One record of the key list; false when it is gone, as when another program deleted it
 * since the list was read.
 */
bool read(TIniDBase& db, const QString& name, TCallerRecord& record)
{
    try {
        db.GetRecord(CutText(name, 31), record);
        return true;
    } catch (const ERecordNotFound&) {
        return false;
    }
}

/** One line on standard error when entries of the list could not be read. */
void reportSkipped(TIniDBase& db, int vanished)
{
    const qsizetype skipped = db.GetUnreadableKeys().size() + vanished;
    if (skipped == 0)
        return;
    out().flush();
    std::fprintf(stderr, "ringtell-callers: skipped %lld unreadable entr%s of [Index] in %s\n",
                 static_cast<long long>(skipped), skipped == 1 ? "y" : "ies",
                 db.FileName().toUtf8().constData());
}

/** The search of an incoming call, as the daemon's web page makes it too. */
void find(TIniDBase& db, const QString& number)
{
    int vanished = 0;
    for (const TCallerRecord& record : FindCallers(db, number, &vanished))
        out() << record.CallerName << '\t' << record.CallerID << '\n';
    reportSkipped(db, vanished);
}

void list(TIniDBase& db)
{
    const QStringList names = db.GetRecordList();
    int vanished = 0;
    for (const QString& name : names) {
        TCallerRecord record;
        if (read(db, name, record))
            out() << record.CallerName << '\t' << record.CallerID << '\n';
        else
            ++vanished;
    }
    reportSkipped(db, vanished);
}

/** The last count calls, newest first; lines that are no call are counted on stderr. */
int history(qsizetype count)
{
    TCallHistory calls;
    calls.SetFileName(AppFolder() + QStringLiteral("Calls.log"));
    TCallQuery query;
    query.Limit = count;
    const TCallPage page = calls.Read(query);
    for (const TCallEntry& call : page.Calls)
        out() << call.Time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) << '\t'
              << call.Number << '\t' << call.Name << '\t' << (call.Known ? "stored" : "unknown")
              << '\n';
    out().flush();
    if (page.Skipped > 0)
        std::fprintf(stderr, "ringtell-callers: skipped %lld line%s of %s that hold no call\n",
                     static_cast<long long>(page.Skipped), page.Skipped == 1 ? "" : "s",
                     calls.FileName().toUtf8().constData());
    if (!page.Ok) {
        std::fprintf(stderr, "ringtell-callers: cannot read %s: %s\n",
                     calls.FileName().toUtf8().constData(), page.Error.toUtf8().constData());
        return 1;
    }
    return 0;
}

int import(QStringList args)
{
    bool update = false;
    ContactFormat format = ContactFormat::Unknown;
    QStringList files;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--update")) {
            update = true;
        } else if (a == QLatin1String("--format") || a.startsWith(QLatin1String("--format="))) {
            const QString name = a.contains(QLatin1Char('=')) ? a.section(QLatin1Char('='), 1)
                                 : args.isEmpty()             ? QString()
                                                              : args.takeFirst();
            format = ContactFormatFromName(name);
            if (format == ContactFormat::Unknown)
                return usageError(QStringLiteral("--format takes vcard, fritzbox or csv"));
        } else if (a == QLatin1String("--")) {
            files += args;
            args.clear();
        } else if (a.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unknown option \"%1\"").arg(a));
        } else {
            files.append(a);
        }
    }
    if (files.isEmpty())
        return usageError(QStringLiteral("import takes one or more files"));

#ifdef RINGTELL_HAVE_PICTURES
    TPictureWriter pictures;
    TContactImporter importer(AppFolder(), &pictures);
#else
    TContactImporter importer(AppFolder(), nullptr);
#endif
    importer.SetUpdate(update);
    importer.SetFormat(format);
    importer.SetNumberRule(TNumberRule::FromSettings());
    importer.Import(files);
    for (const QString& line : TContactImporter::SummaryLines(importer.summary()))
        out() << line << '\n';
    out().flush();
    return importer.summary().complete() ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ringtell-callers"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RINGTELL_VERSION));
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        std::fputs(usage, stdout);
        std::printf("\nCaller list: %s\n",
                    QString(AppFolder() + CallerDBFileName()).toUtf8().constData());
        return 0;
    }
    if (command == QLatin1String("--version") || command == QLatin1String("-v")) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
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
    if (!arity.contains(command))
        return usageError(QStringLiteral("unknown command \"%1\"").arg(command));
    if (args.size() != arity.value(command))
        return usageError(
            QStringLiteral("%1 takes %2 argument(s)").arg(command).arg(arity.value(command)));

    try {
        TIniDBase db;
        db.UseSchema<TCallerRecord>();
        db.SetFileName(AppFolder() + CallerDBFileName());
        db.Open();
        if (command == QLatin1String("list"))
            list(db);
        else if (command == QLatin1String("find"))
            find(db, args.at(0));
        else if (command == QLatin1String("add"))
            db.AddRecord(callerRecord(args.at(0), args.at(1)));
        else if (command == QLatin1String("update"))
            db.UpdRecord(CutText(args.at(0), 31), callerRecord(args.at(0), args.at(1)));
        else
            db.DelRecord(args.at(0));
        out().flush();
    } catch (const std::exception& e) {
        out().flush();
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
