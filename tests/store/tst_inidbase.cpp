/*
 * Exercises TIniDBase, the INI-file record store, mostly through caller records. callers() opens a
 * fresh instance on Callers.DB in a temporary folder, and setContents and contents seed and read
 * the raw bytes, so each test can check exactly what the store writes. init clears that path and
 * the log before each test, so logLines counts only that test's messages. The tests cover round
 * trips, keys that match in any letter case, fields cut to their length, repair of the record
 * count, unreadable index lines, odd encodings and line ends, files that are no database, schema
 * errors and a second writer on the same file.
 */
#include "common/Rt_common.h"
#include "store/CallerBook.h"
#include "store/TCallerRecord.h"
#include "store/TDirectoryRecord.h"
#include "store/TIniDBase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestIniDBase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The QTemporaryDir is a member and lives for the whole run, so files from one test would
    // reach the next. Both a file and a folder at this path are removed, because
    // fileThatIsNoDatabase makes a folder there.
    void init();
    void newFileHasEmptyIndexAndZeroEntries();
    void addReadDeleteRoundTrip();
    void duplicateKeyDiffersOnlyInCase();
    void emptyAndOverlongValues();
    void updateInPlaceKeepsSectionAndCase();
    void updateToTakenKeyLosesNothing();
    void fullDatabaseRefusesAndLeavesFileUnchanged();
    void keyListEdgeCases();
    void recordCountFollowsIndex_data();
    void recordCountFollowsIndex();
    void unreadableEntriesLeftOut_data();
    void unreadableEntriesLeftOut();
    void oddFilesReadWhole_data();
    void oddFilesReadWhole();
    void listOfManyNames_data();
    void listOfManyNames();
    void fileThatIsNoDatabase_data();
    void fileThatIsNoDatabase();
    void indexLostWhileOpen();
    void sortedKeyListIgnoresCase();
    void keysTheFileCannotHold_data();
    void keysTheFileCannotHold();
    void directoryRecordWithIntegers();
    void configurationErrors();
    void otherWriterIsNoticed();

private:
    std::unique_ptr<TIniDBase> callers() const;
    static QStringList logLines();
    QByteArray contents() const;
    void setContents(const QByteArray& bytes) const;
    QTemporaryDir m_dir;
    QString m_file;
};

void TestIniDBase::init()
{
    m_file = m_dir.filePath(QStringLiteral("Callers.DB"));
    QFile::remove(m_file);
    QDir(m_file).removeRecursively();
    QFile::remove(AppFolder() + QStringLiteral("ringtell.log"));
}

// Reads the log as UTF-8, split on CR LF with empty lines dropped. It returns an empty list when
// there is no log file, which the tests read as nothing logged.
QStringList TestIniDBase::logLines()
{
    QFile f(AppFolder() + QStringLiteral("ringtell.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

/** The incoming-call search: every name of the key list read in turn. */
static QStringList namesWithNumber(TIniDBase& db, const QString& number)
{
    QStringList found;
    // The count and the key list are both asked for again on each pass, the way a caller search
    // does. The break stops the loop when the count is larger than the list, instead of reading
    // past its end.
    for (int i = 0; i < db.GetNumRecs(); ++i) {
        const QStringList& names = db.GetRecordList();
        if (i >= names.size())
            break;
        // The name is cut to 31 characters before the lookup, the key length that
        // emptyAndOverlongValues shows names being cut to.
        if (db.GetRecord<TCallerRecord>(names.at(i).left(31)).CallerID == number)
            found.append(names.at(i));
    }
    return found;
}

// The file name is passed with two trailing blanks. contents() reads the name without them, so
// every byte comparison here relies on the store trimming the name.
std::unique_ptr<TIniDBase> TestIniDBase::callers() const
{
    auto db = std::make_unique<TIniDBase>();
    db->UseSchema<TCallerRecord>();
    db->SetFileName(m_file + QStringLiteral("  "));
    return db;
}

// Gives empty bytes when the file cannot be opened, for example when it does not exist yet.
QByteArray TestIniDBase::contents() const
{
    QFile f(m_file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestIniDBase::setContents(const QByteArray& bytes) const
{
    QFile f(m_file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Brace initialisation fills the name first and then the number.
static TCallerRecord caller(const QString& name, const QString& id)
{
    return {name, id};
}

void TestIniDBase::newFileHasEmptyIndexAndZeroEntries()
{
    auto db = callers();
    QCOMPARE(db->GetNumRecs(), 0);
    QVERIFY(db->GetRecordList().isEmpty());
    // Opening a missing file writes this empty layout: an Index section of "name=#" lines, a
    // Defaults section with the _Entries count, and after that one section per record.
    QCOMPARE(contents(), QByteArray("[Index]\n[Defaults]\n_Entries=0\n"));
}

void TestIniDBase::addReadDeleteRoundTrip()
{
    auto db = callers();
    db->AddRecord(caller(QStringLiteral("Jörg Straße"), QStringLiteral("+49 30 1234")));
    db->AddRecord(caller(QStringLiteral("Ann"), QStringLiteral("555")));
    // Records are appended in the order they were added, and non-ASCII names are written as UTF-8.
    QCOMPARE(contents(), QByteArray("[Index]\nJörg Straße=#\nAnn=#\n[Defaults]\n_Entries=2\n"
                                    "[Jörg Straße]\nCallerID=+49 30 1234\n[Ann]\nCallerID=555\n"));
    // Key lookup ignores letter case, including letters outside ASCII.
    QVERIFY(db->KeyExists(QStringLiteral("jÖrg straße")));
    // The key as passed in is the record's name.
    QCOMPARE(db->GetRecord<TCallerRecord>(QStringLiteral("ANN")),
             caller(QStringLiteral("ANN"), QStringLiteral("555")));
    // Deleting by a key in another case removes both the index line and the section, and lowers
    // the count.
    db->DelRecord(QStringLiteral("jörg straße"));
    QCOMPARE(db->GetNumRecs(), 1);
    QCOMPARE(db->GetRecordList(), QStringList{QStringLiteral("Ann")});
    QCOMPARE(contents(),
             QByteArray("[Index]\nAnn=#\n[Defaults]\n_Entries=1\n[Ann]\nCallerID=555\n"));
    QVERIFY_THROWS_EXCEPTION(ERecordNotFound, db->DelRecord(QStringLiteral("Jörg Straße")));
    try {
        db->GetRecord<TCallerRecord>(QStringLiteral("nobody"));
        QFAIL("no error");
    } catch (const EIniDBException& e) {
        // Every store error carries a numeric code together with its message.
        QCOMPARE(e.code(), -7008);
        QCOMPARE(e.message(), QStringLiteral("Record not found in database"));
    }
    // Reopening reads the count from the file.
    db->Close();
    QCOMPARE(db->GetNumRecs(), 1);
}

void TestIniDBase::duplicateKeyDiffersOnlyInCase()
{
    // A key that differs only in letter case counts as taken: the addition throws and the file
    // keeps every byte.
    auto db = callers();
    db->AddRecord(caller(QStringLiteral("Ann"), QStringLiteral("1")));
    const QByteArray before = contents();
    QVERIFY_THROWS_EXCEPTION(ERecordExists,
                             db->AddRecord(caller(QStringLiteral("aNN"), QStringLiteral("2"))));
    QCOMPARE(contents(), before);
    QCOMPARE(db->GetNumRecs(), 1);
}

void TestIniDBase::emptyAndOverlongValues()
{
    // The Defaults section here also holds CallerID=unknown. A record with an empty CallerID
    // writes no line for it and reads back that default, while the "#" stored for Hash reads back
    // as empty.
    setContents("[Index]\nHash=#\n[Defaults]\n_Entries=1\nCallerID=unknown\n[Hash]\nCallerID=#\n");
    auto db = callers();
    db->AddRecord(caller(QStringLiteral("NoNumber"), QString()));
    QVERIFY(!contents().contains("[NoNumber]\nCallerID"));
    QCOMPARE(db->GetRecord<TCallerRecord>(QStringLiteral("NoNumber")).CallerID,
             QStringLiteral("unknown"));
    QCOMPARE(db->GetRecord<TCallerRecord>(QStringLiteral("Hash")).CallerID, QString());
    // An empty value leaves a "#" line alone.
    db->UpdRecord(QStringLiteral("Hash"), caller(QStringLiteral("Hash"), QString()));
    QVERIFY(contents().contains("[Hash]\nCallerID=#\n"));
    // Texts are cut to their field, by characters.
    const QString longName = QString(40, QChar(0x00E9));
    db->AddRecord(caller(longName, QStringLiteral("123456789012345678901234")));
    // 40 characters are cut to 31, and the 24-digit number is cut to 20. KeyExists still finds the
    // uncut 40-character name, so a lookup cuts its key the same way.
    const QString cut = QString(31, QChar(0x00E9));
    QVERIFY(db->KeyExists(longName));
    QCOMPARE(db->GetRecord<TCallerRecord>(longName),
             caller(cut, QStringLiteral("12345678901234567890")));
    // A value too long in the file reads back cut.
    setContents("[Index]\nX=#\n[Defaults]\n_Entries=1\n[X]\nCallerID=123456789012345678901234\n");
    QCOMPARE(db->GetRecord<TCallerRecord>(QStringLiteral("X")).CallerID,
             QStringLiteral("12345678901234567890"));
}

void TestIniDBase::updateInPlaceKeepsSectionAndCase()
{
    auto db = callers();
    db->AddRecord(caller(QStringLiteral("Ann"), QStringLiteral("1")));
    db->AddRecord(caller(QStringLiteral("Bob"), QStringLiteral("2")));
    // Updating under the same key in another case keeps the section where it is and keeps its
    // stored spelling "Ann"; only the value changes.
    db->UpdRecord(QStringLiteral("ANN"), caller(QStringLiteral("aNN"), QStringLiteral("9")));
    QCOMPARE(contents(), QByteArray("[Index]\nAnn=#\nBob=#\n[Defaults]\n_Entries=2\n"
                                    "[Ann]\nCallerID=9\n[Bob]\nCallerID=2\n"));
    // A new key moves the record to the end.
    db->UpdRecord(QStringLiteral("ann"), caller(QStringLiteral("Cid"), QStringLiteral("3")));
    QCOMPARE(contents(), QByteArray("[Index]\nBob=#\nCid=#\n[Defaults]\n_Entries=2\n"
                                    "[Bob]\nCallerID=2\n[Cid]\nCallerID=3\n"));
    // After the move "Ann" no longer exists, so updating it throws.
    QVERIFY_THROWS_EXCEPTION(
        ERecordNotFound,
        db->UpdRecord(QStringLiteral("Ann"), caller(QStringLiteral("Ann"), QStringLiteral("1"))));
}

void TestIniDBase::updateToTakenKeyLosesNothing()
{
    // Moving a record onto a taken key fails as a whole: the record being moved survives.
    auto db = callers();
    db->AddRecord(caller(QStringLiteral("Ann"), QStringLiteral("1")));
    db->AddRecord(caller(QStringLiteral("Bob"), QStringLiteral("2")));
    const QByteArray before = contents();
    QVERIFY_THROWS_EXCEPTION(
        ERecordExists,
        db->UpdRecord(QStringLiteral("Ann"), caller(QStringLiteral("BOB"), QStringLiteral("3"))));
    // The failed move leaves the file byte for byte as it was, with both records still counted.
    QCOMPARE(contents(), before);
    QCOMPARE(db->GetNumRecs(), 2);
    QCOMPARE(db->GetRecordList().size(), 2);
}

void TestIniDBase::fullDatabaseRefusesAndLeavesFileUnchanged()
{
    // Builds records C0 to C998, which is 999 records, the limit that the error message below
    // names.
    QByteArray index = "[Index]\n";
    QByteArray sections;
    for (int i = 0; i < 999; ++i) {
        index += "C" + QByteArray::number(i) + "=#\n";
        sections += "[C" + QByteArray::number(i) + "]\nCallerID=" + QByteArray::number(i) + "\n";
    }
    setContents(index + "[Defaults]\n_Entries=999\n" + sections);
    const QByteArray before = contents();
    auto db = callers();
    QCOMPARE(db->GetRecordList().size(), 999);
    try {
        db->AddRecord(caller(QStringLiteral("One more"), QStringLiteral("1")));
        QFAIL("no error");
    } catch (const EDatabaseFull& e) {
        // The full-database error has its own code, and what() gives the same text as the message.
        QCOMPARE(e.code(), -7010);
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Maximum database records (999) reached"));
    }
    QCOMPARE(contents(), before);
    // Moving a record to a new key is no addition and still works.
    db->UpdRecord(QStringLiteral("C5"), caller(QStringLiteral("Five"), QStringLiteral("5")));
    // The move keeps the count at 999, because it adds no record.
    QCOMPARE(db->GetNumRecs(), 999);
}

void TestIniDBase::keyListEdgeCases()
{
    // A count without records is no error: there is nothing to list.
    setContents("[Index]\n[Defaults]\n_Entries=2\n");
    auto db = callers();
    QCOMPARE(db->GetNumRecs(), 0);
    QVERIFY(db->GetRecordList().isEmpty());
    db->AddRecord(caller(QStringLiteral("Ann"), QStringLiteral("1")));
    // The addition writes the count from the index, 1, not the stale 2 that was in the file.
    QCOMPARE(contents(), QByteArray("[Index]\nAnn=#\n[Defaults]\n_Entries=1\n[Ann]\nCallerID=1\n"));
}

// Each row is one Defaults line around three index lines. Only "_Entries=3" is right; even 999, a
// legal value, is wrong for three records, and the last row has no _Entries line at all.
void TestIniDBase::recordCountFollowsIndex_data()
{
    QTest::addColumn<QByteArray>("entriesLine");
    QTest::addColumn<bool>("repaired");
    QTest::newRow("right") << QByteArray("_Entries=3") << false;
    QTest::newRow("too small") << QByteArray("_Entries=1") << true;
    QTest::newRow("zero") << QByteArray("_Entries=0") << true;
    QTest::newRow("negative") << QByteArray("_Entries=-4") << true;
    QTest::newRow("empty") << QByteArray("_Entries=") << true;
    QTest::newRow("no number") << QByteArray("_Entries=many") << true;
    QTest::newRow("the limit") << QByteArray("_Entries=999") << true;
    QTest::newRow("above the limit") << QByteArray("_Entries=5000") << true;
    QTest::newRow("missing") << QByteArray("Comment=none") << true;
}

void TestIniDBase::recordCountFollowsIndex()
{
    // "_Entries" is derived data: "Index" decides which records there are.
    QFETCH(QByteArray, entriesLine);
    QFETCH(bool, repaired);
    const QByteArray file = "[Index]\nAnn=#\nBob=#\nCid=#\n[Defaults]\n" + entriesLine +
                            "\n[Ann]\nCallerID=1\n[Bob]\nCallerID=2\n[Cid]\nCallerID=3\n";
    setContents(file);
    auto db = callers();
    // The count comes from the index whatever the Defaults line says.
    QCOMPARE(db->GetNumRecs(), 3);
    QCOMPARE(db->GetRecordList().size(), 3);
    // namesWithNumber loops up to GetNumRecs, so a stored count that is too small must not cut the
    // search short before Cid.
    QCOMPARE(namesWithNumber(*db, QStringLiteral("3")), QStringList{QStringLiteral("Cid")});
    QCOMPARE(contents(), file); // reading writes nothing
    // A wrong count found while reading is not logged; only the write that corrects it says so.
    QVERIFY(logLines().isEmpty());

    // The next write of any kind puts the right count, and says so once.
    db->UpdRecord(QStringLiteral("Cid"), caller(QStringLiteral("Cid"), QStringLiteral("33")));
    QVERIFY(contents().contains("\n_Entries=3\n"));
    // Exactly one log line, and only when the stored value was wrong.
    QCOMPARE(logLines().size(), repaired ? 1 : 0);
    if (repaired)
        QVERIFY2(logLines().first().contains(QStringLiteral("_Entries")),
                 qPrintable(logLines().first()));
    db->AddRecord(caller(QStringLiteral("Dan"), QStringLiteral("4")));
    QVERIFY(contents().contains("\n_Entries=4\n"));
    QCOMPARE(db->GetRecordList().size(), 4);
    // The second write logs nothing more, because the count is right by then.
    QCOMPARE(logLines().size(), repaired ? 1 : 0);

    // A wrong count found by an addition is corrected by that addition.
    setContents(file);
    // Close makes the next addition read the reset file, and so meet the wrong count once more.
    // That is why the expected log total becomes 2.
    db->Close();
    db->AddRecord(caller(QStringLiteral("Eve"), QStringLiteral("5")));
    // The file was reset to the three records, so Dan is gone and adding Eve gives 4.
    QVERIFY(contents().contains("\n_Entries=4\n"));
    QCOMPARE(logLines().size(), repaired ? 2 : 0);
}

void TestIniDBase::unreadableEntriesLeftOut_data()
{
    // Each row is one index line that names no readable record, paired with the name
    // GetUnreadableKeys reports for it: a name of 100 characters, a name with a NUL, a value other
    // than "#", and the name of the store's own Defaults section.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("name");
    QTest::newRow("name of 100 characters")
        << QByteArray(100, 'x') + "=#" << QString(100, QLatin1Char('x'));
    // The explicit length keeps the NUL byte, which a plain C string would end at.
    QTest::newRow("NUL in a name") << QByteArray("B\0b=#", 5) << QString::fromUtf8("B\0b", 3);
    QTest::newRow("value other than #") << QByteArray("A=B") << QStringLiteral("A");
    QTest::newRow("name of the file's own section")
        << QByteArray("Defaults=#") << QStringLiteral("Defaults");
}

void TestIniDBase::unreadableEntriesLeftOut()
{
    // A line of "Index" that names no readable record hides no other record: the key list
    // leaves it out, and the call search and an addition go on.
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    setContents("[Index]\nAnn=#\n" + line +
                "\nCid=#\n[Defaults]\n_Entries=3\n[Ann]\nCallerID=1\n"
                "[Cid]\nCallerID=3\n");
    auto db = callers();
    QCOMPARE(db->GetRecordList(), QStringList({QStringLiteral("Ann"), QStringLiteral("Cid")}));
    // The count is 2 readable records, even though the file says 3.
    QCOMPARE(db->GetNumRecs(), 2);
    QCOMPARE(db->GetUnreadableKeys(), QStringList{name});
    QCOMPARE(namesWithNumber(*db, QStringLiteral("3")), QStringList{QStringLiteral("Cid")});
    db->AddRecord(caller(QStringLiteral("Bob"), QStringLiteral("2")));
    QCOMPARE(db->GetNumRecs(), 3);
    QVERIFY(contents().contains(line)); // what cannot be read is kept, never dropped
    // After Bob is added, _Entries counts the three readable records; the unreadable line is in
    // the index but not in the count.
    QVERIFY(contents().contains("_Entries=3\n"));
    QCOMPARE(db->GetUnreadableKeys(), QStringList{name});
}

void TestIniDBase::oddFilesReadWhole_data()
{
    // Each row is a file and the exact bytes expected after adding New to it.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("written");
    // One line typed in a single-byte code page among UTF-8 lines.
    QTest::newRow("Latin-1 line among UTF-8")
        << QByteArray("[Index]\nZo\xC3\xAB \xC3\x84rger=#\nM\xFCller=#\n[Defaults]\n_Entries=2\n"
                      "[Zo\xC3\xAB \xC3\x84rger]\nCallerID=1\n[M\xFCller]\nCallerID=2\n")
        << QByteArray(
               "[Index]\nZo\xC3\xAB \xC3\x84rger=#\nM\xC3\xBCller=#\nNew=#\n[Defaults]\n"
               "_Entries=3\n[Zo\xC3\xAB \xC3\x84rger]\nCallerID=1\n[M\xC3\xBCller]\nCallerID=2\n"
               "[New]\nCallerID=3\n");
    // CR-only line ends with no final line end. The file is written back with CR line ends and a
    // CR after the last line as well.
    QTest::newRow("CR line ends")
        << QByteArray(
               "[Index]\rZo\xC3\xAB \xC3\x84rger=#\rM\xC3\xBCller=#\r[Defaults]\r_Entries=2\r"
               "[Zo\xC3\xAB \xC3\x84rger]\rCallerID=1\r[M\xC3\xBCller]\rCallerID=2")
        << QByteArray(
               "[Index]\rZo\xC3\xAB \xC3\x84rger=#\rM\xC3\xBCller=#\rNew=#\r[Defaults]\r"
               "_Entries=3\r[Zo\xC3\xAB \xC3\x84rger]\rCallerID=1\r[M\xC3\xBCller]\rCallerID=2\r"
               "[New]\rCallerID=3\r");
}

void TestIniDBase::oddFilesReadWhole()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, written);
    setContents(file);
    auto db = callers();
    const QStringList names{QStringLiteral("Müller"), QStringLiteral("Zoë Ärger")};
    // The key list is sorted ignoring letter case, whatever order the file has.
    QCOMPARE(db->GetRecordList(), names);
    QCOMPARE(db->GetRecord<TCallerRecord>(QStringLiteral("Müller")).CallerID, QStringLiteral("2"));
    db->AddRecord(caller(QStringLiteral("New"), QStringLiteral("3")));
    QCOMPARE(contents(), written);
    db->Close();
    // Re-read after Close, New is sorted in between the two older names.
    QCOMPARE(db->GetRecordList(), QStringList({QStringLiteral("Müller"), QStringLiteral("New"),
                                               QStringLiteral("Zoë Ärger")}));
    QCOMPARE(db->GetRecord<TCallerRecord>(QStringLiteral("zoë ärger")).CallerID,
             QStringLiteral("1"));
}

void TestIniDBase::listOfManyNames_data()
{
    // Each row adds names and sections after twenty other records, together with the names
    // expected at the head of the sorted key list and Ann's number, if any.
    QTest::addColumn<QByteArray>("names");    // lines of "Index" after twenty others
    QTest::addColumn<QByteArray>("sections"); // after the sections of those twenty
    QTest::addColumn<QStringList>("listed");  // the key list without the twenty
    QTest::addColumn<QString>("annNumber");   // Ann's record; empty: none
    QTest::newRow("sections in the order of the names")
        << QByteArray("Ann=#\nBob=#\n") << QByteArray("[Ann]\nCallerID=1\n[Bob]\nCallerID=2\n")
        << QStringList({QStringLiteral("Ann"), QStringLiteral("Bob")}) << QStringLiteral("1");
    QTest::newRow("sections in another order and letter case")
        << QByteArray("Ann=#\nBob=#\n") << QByteArray("[bob]\nCallerID=2\n[ANN]\nCallerID=1\n")
        << QStringList({QStringLiteral("Ann"), QStringLiteral("Bob")}) << QStringLiteral("1");
    // The first line of a name is the one read, as on Windows; the later one lists nothing.
    QTest::newRow("a name first listed as no record")
        << QByteArray("Ann=x\nann=#\nBob=#\n")
        << QByteArray("[Ann]\nCallerID=1\n[Bob]\nCallerID=2\n")
        << QStringList{QStringLiteral("Bob")} << QString();
    // Two sections match Ann's name in different case; the first one in the file is the one read.
    QTest::newRow("the first of two sections of a name")
        << QByteArray("Ann=#\n") << QByteArray("[Ann]\nCallerID=1\n[ann]\nCallerID=9\n")
        << QStringList{QStringLiteral("Ann")} << QStringLiteral("1");
}

void TestIniDBase::listOfManyNames()
{
    // A section of many keys is read through a hash of its names, and a record's section is
    // matched to its name's line: both must read a list as a list of a few names is read.
    QFETCH(QByteArray, names);
    QFETCH(QByteArray, sections);
    QFETCH(QStringList, listed);
    QFETCH(QString, annNumber);
    QByteArray otherNames;
    QByteArray otherSections;
    // Twenty records P10 to P29 make this a list of many names, the case named in the comment
    // above.
    for (int i = 10; i < 30; ++i) {
        otherNames += "P" + QByteArray::number(i) + "=#\n";
        otherSections +=
            "[P" + QByteArray::number(i) + "]\nCallerID=" + QByteArray::number(i) + "\n";
    }
    // The count matches the readable names, so reading needs no repair of it.
    const QByteArray count = QByteArray::number(20 + listed.size());
    setContents("[Index]\n" + otherNames + names + "[Defaults]\n_Entries=" + count + "\n" +
                otherSections + sections);
    auto db = callers();
    QStringList keys = db->GetRecordList();
    // Ann and Bob sort before the P names, so the expected list is the head of the key list.
    QCOMPARE(keys.mid(0, listed.size()), listed);
    QCOMPARE(keys.size(), 20 + listed.size());
    QCOMPARE(db->GetRecord<TCallerRecord>(QStringLiteral("P17")).CallerID, QStringLiteral("17"));
    if (annNumber.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(ERecordNotFound,
                                 db->GetRecord<TCallerRecord>(QStringLiteral("aNN")));
    } else {
        QCOMPARE(db->GetRecord<TCallerRecord>(QStringLiteral("aNN")).CallerID, annNumber);
    }
    // A CallerBook on the same file must list the same keys, and it finds Ann by her number only
    // when her record can be read.
    CallerBook book;
    book.SetFileName(m_file);
    QCOMPARE(book.Names(), keys);
    const std::optional<TCallerRecord> found = book.FindByNumber(QStringLiteral("1"));
    QCOMPARE(found ? found->CallerName : QString(),
             annNumber.isEmpty() ? QString() : QStringLiteral("Ann"));

    // Written back, every line stays as it was.
    db->AddRecord(caller(QStringLiteral("New"), QStringLiteral("3")));
    // Writing back reproduces every odd line as it was: a second name line, a "=x" value, sections
    // in another order or case.
    QCOMPARE(contents(), "[Index]\n" + otherNames + names + "New=#\n[Defaults]\n_Entries=" +
                             QByteArray::number(21 + listed.size()) + "\n" + otherSections +
                             sections + "[New]\nCallerID=3\n");
}

void TestIniDBase::fileThatIsNoDatabase_data()
{
    // Each row puts either a folder or these bytes at the database's path.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("folder");
    QTest::newRow("a folder") << QByteArray() << true;
    QTest::newRow("no Index section") << QByteArray("[Defaults]\n_Entries=0\n") << false;
    QTest::newRow("another INI file") << QByteArray("[Settings]\nMode=1\n") << false;
    QTest::newRow("no bytes") << QByteArray() << false;
}

void TestIniDBase::fileThatIsNoDatabase()
{
    // Reading such a file is an error, not an empty list, and an addition never extends it.
    QFETCH(QByteArray, file);
    QFETCH(bool, folder);
    // A folder at the database's path cannot be read as a file.
    if (folder)
        QVERIFY(QDir().mkpath(m_file));
    else
        setContents(file);
    auto db = callers();
    QVERIFY_THROWS_EXCEPTION(EIniRead, db->GetRecordList());
    // After a failed read the store stays closed, so each later call tries again and throws again.
    QVERIFY(!db->IsOpen());
    QVERIFY_THROWS_EXCEPTION(EIniRead, db->GetNumRecs());
    QVERIFY_THROWS_EXCEPTION(EIniRead,
                             db->AddRecord(caller(QStringLiteral("Ann"), QStringLiteral("1"))));
    if (folder)
        QVERIFY(QFileInfo(m_file).isDir());
    else
        QCOMPARE(contents(), file);
}

void TestIniDBase::indexLostWhileOpen()
{
    // Another program replaces the file by one without "Index" while the database is open.
    auto db = callers();
    db->AddRecord(caller(QStringLiteral("Ann"), QStringLiteral("1")));
    QCOMPARE(db->GetRecordList().size(), 1);
    const QByteArray other = "[Defaults]\n_Entries=1\n[Ann]\nCallerID=1\n";
    setContents(other);
    // The addition reads the replaced file first and throws, without writing to it.
    QVERIFY_THROWS_EXCEPTION(EIniRead,
                             db->AddRecord(caller(QStringLiteral("Bob"), QStringLiteral("2"))));
    QCOMPARE(contents(), other);
    QVERIFY_THROWS_EXCEPTION(EIniRead, db->GetRecordList());
}

void TestIniDBase::sortedKeyListIgnoresCase()
{
    auto db = callers();
    for (const char* n : {"delta", "Bravo", "alpha", "Charlie"})
        db->AddRecord(caller(QString::fromUtf8(n), QStringLiteral("1")));
    // Sorting ignores letter case: alpha, Bravo, Charlie, delta.
    QCOMPARE(db->GetRecordList(),
             QStringList({QStringLiteral("alpha"), QStringLiteral("Bravo"),
                          QStringLiteral("Charlie"), QStringLiteral("delta")}));
    // Unsorted, the list follows the index, which begins with the first record added.
    db->SetSortedIndex(false);
    QCOMPARE(db->GetRecordList().first(), QStringLiteral("delta"));
}

void TestIniDBase::keysTheFileCannotHold_data()
{
    // Each row is a record that the INI layout cannot hold: the names of the store's own sections
    // in any letter case and with blanks around them, INI syntax characters, a name of blanks
    // only, and a line break inside a value.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::newRow("the index section") << "index"
                                       << "1";
    QTest::newRow("the defaults section") << " DEFAULTS "
                                          << "1";
    QTest::newRow("equals sign") << "a=b"
                                 << "1";
    QTest::newRow("section bracket") << "[a]"
                                     << "1";
    QTest::newRow("line break") << "a\nb"
                                << "1";
    QTest::newRow("blank") << "   "
                           << "1";
    QTest::newRow("line break in value") << "ok"
                                         << "1\n[Index]";
}

void TestIniDBase::keysTheFileCannotHold()
{
    QFETCH(QString, name);
    QFETCH(QString, number);
    auto db = callers();
    db->AddRecord(caller(QStringLiteral("Keep"), QStringLiteral("1")));
    const QByteArray before = contents();
    // Any error type from the store passes; what counts is that the file and the count stay as
    // they were.
    QVERIFY_THROWS_EXCEPTION(EIniDBException, db->AddRecord(caller(name, number)));
    QCOMPARE(contents(), before);
    QCOMPARE(db->GetNumRecs(), 1);
}

void TestIniDBase::directoryRecordWithIntegers()
{
    // A second schema with integer fields checks that a negative number, zero and the largest
    // 32-bit int come back unchanged.
    TIniDBase db;
    db.UseSchema<TDirectoryRecord>();
    db.SetFileName(m_dir.filePath(QStringLiteral("Directories.DB")));
    TDirectoryRecord r;
    r.Directory = QStringLiteral("Das Örtliche");
    r.URL = QStringLiteral("https://example.org/?q=@CID&x=1");
    r.UntilStringFirst = QStringLiteral("<td class=\"name\">");
    r.OffsetFirst = -12;
    r.OffsetSecond = 0;
    r.OffsetThird = 2147483647;
    r.EndString = QStringLiteral("</td>");
    db.AddRecord(r);
    // Close makes the read below come from the file, not from what was kept in memory.
    db.Close();
    QCOMPARE(db.GetRecord<TDirectoryRecord>(r.Directory), r);
    QCOMPARE(db.IndexedField(), QStringLiteral("Directory"));
}

void TestIniDBase::configurationErrors()
{
    TIniDBase db;
    // With no file name set, and after a name of blanks only, the store uses DATABASE.INI.
    QCOMPARE(db.FileName(), QStringLiteral("DATABASE.INI"));
    QVERIFY_THROWS_EXCEPTION(EBadFieldList, db.SetFieldList({{40, true, QStringLiteral("Long")},
                                                             {10, false, QStringLiteral("N")}}));
    // An indexed field must name a field of the schema; a name that is not there is refused both
    // before and after UseSchema.
    QVERIFY_THROWS_EXCEPTION(EBadFieldForIndex, db.SetIndexedField(QStringLiteral("Nope")));
    db.UseSchema<TCallerRecord>();
    QVERIFY_THROWS_EXCEPTION(EBadFieldForIndex, db.SetIndexedField(QStringLiteral("Nope")));
    db.SetFileName(QStringLiteral("   "));
    QCOMPARE(db.FileName(), QStringLiteral("DATABASE.INI"));

    db.SetFileName(m_file);
    // SetFieldList accepts this list; the error only comes from Open.
    db.SetFieldList(
        {{10, true, QStringLiteral("Key")}, {10, true, QStringLiteral("AFieldNameOf22Letters!")}});
    QVERIFY_THROWS_EXCEPTION(EKeyTooLong, db.Open());
    QVERIFY(!db.IsOpen());
    // A field of 65530 characters is refused as too large, also only when the file is opened.
    db.SetFieldList({{10, true, QStringLiteral("Key")}, {65530, true, QStringLiteral("Big")}});
    QVERIFY_THROWS_EXCEPTION(EDataTooLarge, db.Open());
    // A folder that does not exist cannot take the new file.
    db.UseSchema<TCallerRecord>();
    db.SetFileName(m_dir.filePath(QStringLiteral("missing/Callers.DB")));
    // Creating the file in a folder that does not exist throws a write error, and the store stays
    // closed.
    QVERIFY_THROWS_EXCEPTION(EIniWrite, db.Open());
    QVERIFY(!db.IsOpen());
}

void TestIniDBase::otherWriterIsNoticed()
{
    auto db = callers();
    db->AddRecord(caller(QStringLiteral("Ann"), QStringLiteral("1")));
    QCOMPARE(db->GetRecordList().size(), 1);
    // A second instance on the same file adds Bob behind the first instance's back.
    auto other = callers();
    other->AddRecord(caller(QStringLiteral("Bob"), QStringLiteral("2")));
    // The first instance adds on top of the other's record, not over it.
    db->AddRecord(caller(QStringLiteral("Cid"), QStringLiteral("3")));
    // A count of 3 shows that the first instance read Bob's addition before writing its own.
    QCOMPARE(db->GetNumRecs(), 3);
    QVERIFY(contents().contains("_Entries=3"));
    other->DelRecord(QStringLiteral("Ann"));
    // A record read notices the change, and the next key list is built anew.
    QCOMPARE(db->GetRecord<TCallerRecord>(QStringLiteral("Bob")).CallerID, QStringLiteral("2"));
    // Ann's deletion by the other instance shows in the count as well as in the key list.
    QCOMPARE(db->GetNumRecs(), 2);
    QCOMPARE(db->GetRecordList(), QStringList({QStringLiteral("Bob"), QStringLiteral("Cid")}));
}

QTEST_GUILESS_MAIN(TestIniDBase)
#include "tst_inidbase.moc"
