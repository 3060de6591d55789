// The caller book's rules as every program meets them: which stored caller a number finds,
// how a typed name finds its stored spelling and its picture, which names a caller may have,
// that a deleted caller takes its picture along, and that a list written by another program
// is seen at the next look.
#include "store/CallerBook.h"
#include "store/EIniDBException.h"
#include "store/TProfileBatch.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(CallerBook::NameProblem)

class TstCallerBook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void findByNumber_data();
    void findByNumber();
    void storedSpelling_data();
    void storedSpelling();
    void pictureFile_data();
    void pictureFile();
    void nameRule_data();
    void nameRule();
    void oldCallersLeaveTheProgramsFiles();
    void removeTakesThePicture_data();
    void removeTakesThePicture();
    void seesWhatOthersWrote_data();
    void seesWhatOthersWrote();
    void seesItsOwnWrites();

private:
    void write(const QByteArray& contents) const;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_file;
};

void TstCallerBook::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_file = m_dir->filePath(QStringLiteral("Callers.DB"));
}

void TstCallerBook::write(const QByteArray& contents) const
{
    QFile f(m_file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(contents);
}

void TstCallerBook::findByNumber_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("found"); // empty: no caller

    const QByteArray shared = "[Index]\nbob=#\nZed=#\nAnn=#\n[Defaults]\n_Entries=3\n"
                              "[bob]\nCallerID=555-123-4567\n[Zed]\nCallerID=555-123-4567\n"
                              "[Ann]\nCallerID=555-000-0001\n";
    // The window leaves the last match on the screen; every other output must name the same.
    QTest::newRow("two callers share it: the last in key order")
        << shared << QStringLiteral("555-123-4567") << QStringLiteral("Zed");
    // The key list is sorted: the last match in the file is not the one the window shows.
    const QByteArray unsorted = "[Index]\nZed=#\nann=#\nBob=#\n[Defaults]\n_Entries=3\n"
                                "[Zed]\nCallerID=1\n[ann]\nCallerID=1\n[Bob]\nCallerID=2\n";
    QTest::newRow("the last in key order, not in the file")
        << unsorted << QStringLiteral("1") << QStringLiteral("Zed");
    QTest::newRow("only exactly the same characters")
        << shared << QStringLiteral("5551234567") << QString();
    // A hand-edited list may hold a number beyond the field; a call's number of that length
    // can never be a stored number, whatever the file says.
    const QByteArray overlong = "[Index]\nAnn=#\n[Defaults]\n_Entries=1\n"
                                "[Ann]\nCallerID=123456789012345678901\n";
    QTest::newRow("longer than a stored number")
        << overlong << QStringLiteral("123456789012345678901") << QString();
    const QByteArray withheld = "[Index]\nAnn=#\nHidden=#\n[Defaults]\n_Entries=2\n"
                                "[Ann]\nCallerID=\n[Hidden]\nCallerID=BLOCKED\n";
    QTest::newRow("a call without a number finds no caller without one")
        << withheld << QString() << QString();
    QTest::newRow("the withheld caller's record")
        << withheld << QStringLiteral("BLOCKED") << QStringLiteral("Hidden");
    QTest::newRow("letter case counts in numbers")
        << withheld << QStringLiteral("blocked") << QString();
}

void TstCallerBook::findByNumber()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, number);
    QFETCH(QString, found);
    write(list);
    CallerBook book;
    book.SetFileName(m_file);
    // The first search of a version looks through the records, later ones use an index.
    for (int search = 0; search < 3; ++search) {
        const std::optional<TCallerRecord> caller = book.FindByNumber(number);
        QCOMPARE(caller ? caller->CallerName : QString(), found);
    }
}

void TstCallerBook::storedSpelling_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // empty: no such caller

    const QString longName = QStringLiteral("Zoë Ürban of the very long family");
    QTest::newRow("another letter case")
        << QStringLiteral("zoË üRBAN") << QStringLiteral("Zoë Ürban");
    QTest::newRow("a name beyond the key length finds its key")
        << longName + QStringLiteral(" and more") << longName.left(CallerBook::NameLength);
    QTest::newRow("a name that only begins like one") << QStringLiteral("Zoë") << QString();
    QTest::newRow("no name") << QString() << QString();
}

void TstCallerBook::storedSpelling()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    CallerBook book;
    book.SetFileName(m_file);
    book.Add(QStringLiteral("Zoë Ürban"), QStringLiteral("1"));
    book.Add(QStringLiteral("Zoë Ürban of the very long family"), QStringLiteral("2"));
    QCOMPARE(book.StoredSpelling(typed), stored);
    QCOMPARE(book.Contains(typed), !stored.isEmpty());
}

void TstCallerBook::pictureFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file"); // beside the list; empty: none

    QTest::newRow("a plain name") << QStringLiteral("Zoë Ürban") << QStringLiteral("Zoë Ürban.bmp");
    // The name comes from a line, a server or a web page: it must not reach another folder.
    QTest::newRow("a name with a slash") << QStringLiteral("../../etc/x") << QString();
    QTest::newRow("a name with a NUL")
        << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << QString();
    QTest::newRow("no name") << QString() << QString();
}

void TstCallerBook::pictureFile()
{
    QFETCH(QString, name);
    QFETCH(QString, file);
    CallerBook book;
    book.SetFileName(m_file);
    QCOMPARE(book.PictureFile(name), file.isEmpty() ? QString() : m_dir->filePath(file));
}

void TstCallerBook::nameRule_data()
{
    using P = CallerBook::NameProblem;
    QTest::addColumn<QString>("name");
    QTest::addColumn<P>("problem");

    const QString u = QStringLiteral("x");
    QTest::newRow("a plain name") << QStringLiteral("Zoë Ürban") << P::None;
    QTest::newRow("an import's second number") << QStringLiteral("Ann Lee (mobile)") << P::None;
    QTest::newRow("brackets and dots inside") << QStringLiteral("Lee [work] ..") << P::None;
    QTest::newRow("a character beyond 16 bits") << QStringLiteral("Ann 😀") << P::None;
    QTest::newRow("a name that begins like the default picture's")
        << QStringLiteral("Default Tester") << P::None;
    QTest::newRow("nothing") << QString() << P::Empty;
    QTest::newRow("only blanks") << QStringLiteral("   ") << P::Empty;
    QTest::newRow("a line's placeholder") << QStringLiteral("(unknown)") << P::Parenthesis;
    QTest::newRow("a parenthesis after blanks") << QStringLiteral("  (x") << P::Parenthesis;
    QTest::newRow("a section of the list") << QStringLiteral("[Ann]") << P::Character;
    QTest::newRow("a slash") << QStringLiteral("a/b") << P::Character;
    QTest::newRow("the folder above") << QStringLiteral("../evil") << P::Character;
    QTest::newRow("an equals sign") << QStringLiteral("a=b") << P::Character;
    QTest::newRow("a tab") << QStringLiteral("a\tb") << P::Character;
    QTest::newRow("a line break") << QStringLiteral("a\nb") << P::Character;
    QTest::newRow("a NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << P::Character;
    QTest::newRow("a C1 control") << QStringLiteral("a\u0085b") << P::Character;
    // Default.bmp is the picture of every caller who has none.
    QTest::newRow("the default picture") << QStringLiteral("Default") << P::Reserved;
    QTest::newRow("the default picture in capitals") << QStringLiteral("DEFAULT") << P::Reserved;
    QTest::newRow("the default picture between blanks")
        << QStringLiteral(" Default ") << P::Reserved;
    QTest::newRow("the default picture once cut to the key length")
        << QStringLiteral("Default") + QString(24, QLatin1Char(' ')) + QStringLiteral("x")
        << P::Reserved;
    QTest::newRow("the list's index") << QStringLiteral("index") << P::Reserved;
    QTest::newRow("the list's counts") << QStringLiteral("Defaults") << P::Reserved;
    QTest::newRow("half a character at the start") << QChar(0xD800) + u << P::NotText;
    QTest::newRow("half a character at the end") << u + QChar(0xDC00) << P::NotText;
}

void TstCallerBook::nameRule()
{
    QFETCH(QString, name);
    QFETCH(CallerBook::NameProblem, problem);
    CallerBook book;
    book.SetFileName(m_file);
    QCOMPARE(int(CallerBook::CheckName(name)), int(problem));
    const bool refused = problem != CallerBook::NameProblem::None;
    // A refused name has no picture file, so nothing can be written or deleted under it.
    QCOMPARE(book.PictureFile(name).isEmpty(), refused);
    QCOMPARE(CallerBook::NameRefusal(name, problem).isEmpty(), !refused);
    try {
        const TCallerRecord stored = book.Add(name, QStringLiteral("555-000-0001"));
        QVERIFY2(!refused, "a refused name was stored");
        QCOMPARE(book.Names(), QStringList{stored.CallerName});
        QCOMPARE(stored.CallerName, CallerBook::KeyOf(name).trimmed());
    } catch (const EBadText& e) {
        QVERIFY2(refused, qPrintable(e.message()));
        QCOMPARE(e.message(), CallerBook::NameRefusal(name, problem));
        QCOMPARE(book.Names(), QStringList());
    }
}

void TstCallerBook::oldCallersLeaveTheProgramsFiles()
{
    // A list written before the rule may hold a caller named Default: deleting that caller
    // must leave the default picture of every other caller where it is.
    CallerBook book;
    book.SetFileName(m_file);
    book.Records().AddRecord(TCallerRecord{QStringLiteral("Default"), QStringLiteral("555")});
    QFile picture(m_dir->filePath(QStringLiteral("Default.bmp")));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.close();
    QVERIFY(book.Contains(QStringLiteral("default")));
    QCOMPARE(book.CallerPictureFile(QStringLiteral("default")), QString());
    QVERIFY(book.Remove(QStringLiteral("Default")));
    QVERIFY(!book.Contains(QStringLiteral("Default")));
    QVERIFY(picture.exists());
}

void TstCallerBook::removeTakesThePicture_data()
{
    QTest::addColumn<QString>("picture"); // the file's name as it lies in the folder
    QTest::addColumn<QString>("removed"); // the name the caller is removed by

    QTest::newRow("under the stored spelling, removed as typed in another case")
        << QStringLiteral("Ann Lee.bmp") << QStringLiteral("ANN LEE");
    QTest::newRow("under the name as typed")
        << QStringLiteral("ann lee.bmp") << QStringLiteral("ann lee");
}

void TstCallerBook::removeTakesThePicture()
{
    QFETCH(QString, picture);
    QFETCH(QString, removed);
    CallerBook book;
    book.SetFileName(m_file);
    book.Add(QStringLiteral("Ann Lee"), QStringLiteral("555-000-0001"));
    book.Add(QStringLiteral("Bob"), QStringLiteral("555-000-0002"));
    QFile(m_dir->filePath(picture)).open(QIODevice::WriteOnly);
    QFile(m_dir->filePath(QStringLiteral("Bob.bmp"))).open(QIODevice::WriteOnly);

    QVERIFY(book.Remove(removed));
    QVERIFY(!QFile::exists(m_dir->filePath(picture)));
    QVERIFY(!book.Contains(QStringLiteral("Ann Lee")));
    // Nobody else's picture goes.
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("Bob.bmp"))));
    QVERIFY(!book.Remove(removed));
}

void TstCallerBook::seesWhatOthersWrote_data()
{
    QTest::addColumn<bool>("existsAtStart");

    // A daemon started before the first caller was stored must still find the callers
    // added later by ringtell-callers, the web page or an import.
    QTest::newRow("no list at the start") << false;
    QTest::newRow("a list at the start") << true;
}

void TstCallerBook::seesWhatOthersWrote()
{
    QFETCH(bool, existsAtStart);
    if (existsAtStart)
        write("[Index]\nAnn=#\n[Defaults]\n_Entries=1\n[Ann]\nCallerID=555-000-0001\n");
    CallerBook book;
    book.SetFileName(m_file);
    QVERIFY(!book.FindByNumber(QStringLiteral("555-123-4567")));

    CallerBook other;
    other.SetFileName(m_file);
    other.Add(QStringLiteral("Alice"), QStringLiteral("555-123-4567"));
    const std::optional<TCallerRecord> found = book.FindByNumber(QStringLiteral("555-123-4567"));
    QVERIFY(found);
    QCOMPARE(found->CallerName, QStringLiteral("Alice"));

    // A change that leaves the file's size as it was is seen as well.
    other.Update(QStringLiteral("Alice"), QStringLiteral("555-123-4568"));
    QVERIFY(!book.FindByNumber(QStringLiteral("555-123-4567")));
    QVERIFY(book.FindByNumber(QStringLiteral("555-123-4568")));
}

void TstCallerBook::seesItsOwnWrites()
{
    // The list is kept in memory between looks; every way this process changes it must be
    // seen by the very next look, also by the index that a repeated search has made.
    write("[Index]\nAnn=#\n[Defaults]\n_Entries=1\n[Ann]\nCallerID=555-000-0001\n");
    CallerBook book;
    book.SetFileName(m_file);
    const auto owner = [&](const QString& number) {
        const std::optional<TCallerRecord> first = book.FindByNumber(number);
        const std::optional<TCallerRecord> again = book.FindByNumber(number);
        [&] {
            QCOMPARE(again, first);
        }();
        return first ? first->CallerName : QString();
    };
    const QString one = QStringLiteral("555-000-0001");
    const QString two = QStringLiteral("555-000-0002");
    QCOMPARE(owner(one), QStringLiteral("Ann"));

    book.Add(QStringLiteral("Bob"), two);
    QCOMPARE(owner(two), QStringLiteral("Bob"));
    book.Update(QStringLiteral("ann"), two);
    QCOMPARE(owner(one), QString());
    QCOMPARE(owner(two), QStringLiteral("Bob")); // Ann and Bob share it now: Bob is last
    QVERIFY(book.Remove(QStringLiteral("BOB")));
    QCOMPARE(owner(two), QStringLiteral("Ann"));
    // The window stores through the record store itself.
    book.Records().AddRecord(TCallerRecord{QStringLiteral("Cid"), one});
    QCOMPARE(owner(one), QStringLiteral("Cid"));
    QCOMPARE(book.Names(), QStringList({QStringLiteral("Ann"), QStringLiteral("Cid")}));

    // An import writes in a batch: its callers are found before it commits, and gone when
    // it ends without committing.
    {
        TProfileBatch batch(m_file);
        QVERIFY(batch.isValid());
        book.Add(QStringLiteral("Dee"), QStringLiteral("555-000-0004"));
        QCOMPARE(owner(QStringLiteral("555-000-0004")), QStringLiteral("Dee"));
        QVERIFY(book.Contains(QStringLiteral("dee")));
        QCOMPARE(book.Find(QStringLiteral("DEE"))->CallerID, QStringLiteral("555-000-0004"));
    }
    QCOMPARE(owner(QStringLiteral("555-000-0004")), QString());
    QVERIFY(!book.Contains(QStringLiteral("Dee")));
    QCOMPARE(book.Names(), QStringList({QStringLiteral("Ann"), QStringLiteral("Cid")}));
}

QTEST_GUILESS_MAIN(TstCallerBook)
#include "tst_callerbook.moc"
