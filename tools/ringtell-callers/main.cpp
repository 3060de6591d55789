// ringtell-callers: keeps the caller list (Callers.DB) from a terminal, through the same
// record store and with the same errors as the program.
#include "common/Rt_common.h"
#include "contacts/TContactImporter.h"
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
    "Keeps the caller list Callers.DB in $RINGTELL_HOME (or, when that is not set, in the\n"
    "folder of this program). A missing list is created empty.\n"
    "\n"
    "Commands:\n"
    "  list                  print every caller as NAME<TAB>NUMBER, in the program's order\n"
    "  find NUMBER           print every caller whose number is exactly NUMBER\n"
    "  add NAME NUMBER       add a caller\n"
    "  update NAME NUMBER    set the number of the caller NAME\n"
    "  delete NAME           remove the caller NAME\n"
    "  import [--update] [--format vcard|fritzbox|csv] FILE...\n"
    "                        add the contacts of vCard files, Fritz!Box phonebooks or CSV\n"
    "                        tables (the format is told from the content)\n"
    "  --help                show this text\n"
    "\n"
    "Names are cut to 31 characters and numbers to 20, as the program cuts them; names\n"
    "match without regard to letter case.\n"
    "\n"
    "list and find skip entries of the list that cannot be read (a name longer than 31\n"
    "characters or with a control character, an [Index] line whose value is not #) and\n"
    "say so once on standard error, as the program's call search skips them.\n"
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

/** The search of an incoming call: every name of the key list read in turn. */
void find(TIniDBase& db, const QString& number)
{
    const QString wanted = CutText(number, TCallerRecord::IDLength);
    int vanished = 0;
    for (int i = 0; i < db.GetNumRecs(); ++i) {
        const QStringList& names = db.GetRecordList();
        if (i >= names.size())
            break;
        TCallerRecord record;
        if (!read(db, names.at(i), record))
            ++vanished;
        else if (record.CallerID == wanted)
            out() << record.CallerName << '\t' << record.CallerID << '\n';
    }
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
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        std::fputs(usage, stdout);
        return 0;
    }
    const QMap<QString, int> arity{{QStringLiteral("list"), 0},
                                   {QStringLiteral("find"), 1},
                                   {QStringLiteral("add"), 2},
                                   {QStringLiteral("update"), 2},
                                   {QStringLiteral("delete"), 1}};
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
