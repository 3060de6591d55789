/*
 * Checks the block and allow lists against calls. Each verdict test writes the fixed blockList,
 * and an allow list only when its row has one, into a temporary folder, then asks CallRules for
 * the verdict on a TCall built by the call helper. Other tests check three things: bad lines of
 * the file are skipped, logged and read only once; edits through the list object and rewrites by
 * another writer show at the next look; and a number as typed or shown becomes a list entry for
 * blocking and unblocking.
 */
#include "LogLines.h"

#include "common/Rt_common.h"
#include "common/TCall.h"
#include "store/CallRules.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

/** The block and allow lists: what they say of a call, their file, and edits. */
class TestCallRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verdicts_data();
    void verdicts();
    void badLinesAreSkippedAndNamed();
    void editsAndChangesOnDisk();
    void numberEntries_data();
    void numberEntries();
    void blockAndUnblockNumbers();

private:
    // Truncates so the file holds exactly the given bytes. A failed QVERIFY here only returns from
    // this helper: the failure is recorded, but the calling test goes on.
    static void write(const QString& fileName, const QByteArray& text)
    {
        QFile f(fileName);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
};

// Lets the rows of verdicts_data carry a whole TCall in one column.
Q_DECLARE_METATYPE(TCall)

namespace {

// Every verdict row is checked against this list. It holds a comment line, two prefixes with a
// star, one number written with a blank and a dash, the WITHHELD word, a name pattern starred on
// both sides and one number with dashes.
const char* const blockList = "# robocalls\n"
                              "0900*\n"
                              "+1 800*\n"
                              "030 1234-567\n"
                              "WITHHELD\n"
                              "*lottery*\n"
                              "555-000-0001\n";

// Builds a call as the line would report it. A withheld call gets no digits and the number
// TCall::Blocked. Empty digits give TCall::NoData. Otherwise the shown number is the digits
// themselves. So call(QString()) carries NoData, which is what the "NO NUMBER" allow entry is
// expected to match.
TCall call(const QString& digits, const QString& name = QString(), bool withheld = false,
           const QString& stored = QString())
{
    TCall c;
    c.withheld = withheld;
    // Withheld wins over any digits passed, so a withheld call never carries digits.
    c.digits = withheld ? QString() : digits;
    c.number = withheld           ? QString(TCall::Blocked)
               : digits.isEmpty() ? QString(TCall::NoData)
                                  : digits;
    c.name = name;
    c.storedName = stored;
    return c;
}

} // namespace

// Each row pairs an optional allow list with a call and the expected verdict. The block list is
// always blockList, so these rows show what that list alone decides and where an allow entry
// overrides it.
void TestCallRules::verdicts_data()
{
    QTest::addColumn<QByteArray>("allowList");
    QTest::addColumn<TCall>("call");
    QTest::addColumn<int>("verdict");
    const int none = int(CallRules::Verdict::None), blocked = int(CallRules::Verdict::Blocked),
              allowed = int(CallRules::Verdict::Allowed);
    QTest::newRow("prefix") << QByteArray() << call(u"09001234567"_s) << blocked;
    // The list entry "+1 800*" has a blank in it, yet it still matches the plain digits
    // +18005551234.
    QTest::newRow("prefix with separators in the list")
        << QByteArray() << call(u"+18005551234"_s) << blocked;
    QTest::newRow("number written with separators")
        << QByteArray() << call(u"0301234567"_s) << blocked;
    QTest::newRow("number as shown, with dashes")
        << QByteArray() << call(u"555-000-0001"_s) << blocked;
    // "030 1234-567" has no star, so it matches only that exact number: one digit more gives no
    // verdict.
    QTest::newRow("a longer number is not the number")
        << QByteArray() << call(u"03012345678"_s) << none;
    QTest::newRow("withheld") << QByteArray() << call(QString(), QString(), true) << blocked;
    QTest::newRow("no number, not listed") << QByteArray() << call(QString()) << none;
    // The block list has nothing for a call without a number (the row above gives None), so "NO
    // NUMBER" in the allow list turns it into Allowed.
    QTest::newRow("no number, listed") << QByteArray("NO NUMBER\n") << call(QString()) << allowed;
    QTest::newRow("name in any case")
        << QByteArray() << call(u"0301111111"_s, u"Big LOTTERY Inc"_s) << blocked;
    QTest::newRow("other caller") << QByteArray() << call(u"0301111111"_s, u"Aunt May"_s) << none;
    // The same number in both lists comes out Allowed.
    QTest::newRow("allow list wins")
        << QByteArray("09001234567\n") << call(u"09001234567"_s) << allowed;
    QTest::newRow("allowed by prefix")
        << QByteArray("0900 1*\n") << call(u"09001234567"_s) << allowed;
    // A stored caller is the person's own: a name pattern does not block it, its number does.
    QTest::newRow("stored caller, name pattern")
        << QByteArray() << call(u"0301111111"_s, u"lottery club"_s, false, u"Lottery Club"_s)
        << none;
    QTest::newRow("stored caller, listed number")
        << QByteArray() << call(u"09001234567"_s, QString(), false, u"Hotline"_s) << blocked;
}

void TestCallRules::verdicts()
{
    QFETCH(QByteArray, allowList);
    QFETCH(TCall, call);
    QTemporaryDir dir;
    CallRules rules;
    rules.setFolder(dir.path() + QLatin1Char('/'));
    write(rules.blocked().fileName(), blockList);
    // Rows without an allow list write no allow file at all.
    if (!allowList.isEmpty())
        write(rules.allowed().fileName(), allowList);
    QFETCH(int, verdict);
    QCOMPARE(int(rules.verdict(call)), verdict);
}

void TestCallRules::badLinesAreSkippedAndNamed()
{
    QTemporaryDir dir;
    CallRules rules;
    rules.setFolder(dir.path() + QLatin1Char('/'));
    // Line 2: letters in a number; line 3: a pattern that would take every call; line 4: a
    // byte that is no UTF-8 text. The entries around them still count.
    write(rules.blocked().fileName(), "0900*\n030abc\n**\nM\xfcller\n0301234567\n");
    // The log is removed first, so the lines read below come only from reading this block list.
    QFile::remove(AppFolder() + QStringLiteral("ringtell.log"));
    // The three bad lines drop out and the good lines on both sides of them stay, in file order.
    QCOMPARE(rules.blocked().entries(), (QStringList{u"0900*"_s, u"0301234567"_s}));
    const QString text = LogLines().join(QLatin1Char('\n'));
    QVERIFY2(text.contains(u"Blocked.txt, line 2 skipped"_s), qPrintable(text));
    QVERIFY2(text.contains(u"line 3 skipped"_s), qPrintable(text));
    QVERIFY2(text.contains(u"line 4 skipped"_s), qPrintable(text));
    QCOMPARE(int(rules.verdict(call(u"0301234567"_s))), int(CallRules::Verdict::Blocked));
    // Read once: a second look logs nothing more.
    rules.blocked().entries();
    QCOMPARE(LogLines().join(QLatin1Char('\n')), text);
}

void TestCallRules::editsAndChangesOnDisk()
{
    QTemporaryDir dir;
    CallRules rules;
    rules.setFolder(dir.path() + QLatin1Char('/'));
    QString error;
    // Letters in a number are refused, and the error text names digits.
    QVERIFY(!rules.blocked().add(u"12ab"_s, &error));
    QVERIFY(error.contains(u"digits"_s));
    QVERIFY2(rules.blocked().add(u"0900*"_s, &error), qPrintable(error));
    QVERIFY(rules.blocked().add(u"0900*"_s, &error)); // once is enough
    QVERIFY(rules.blocked().add(u"WITHHELD"_s, &error));
    // Entries keep the order in which they were added, with the repeated "0900*" listed once.
    QCOMPARE(rules.blocked().entries(), (QStringList{u"0900*"_s, u"WITHHELD"_s}));
    QCOMPARE(int(rules.verdict(call(u"09001"_s))), int(CallRules::Verdict::Blocked));

    // Another program edits the file: the next look sees it.
    write(rules.blocked().fileName(), "# mine\n0301*\n");
    // The rewrite replaced the whole list, so "0900*" no longer blocks anything and only "0301*"
    // does.
    QCOMPARE(int(rules.verdict(call(u"09001"_s))), int(CallRules::Verdict::None));
    QCOMPARE(int(rules.verdict(call(u"03019"_s))), int(CallRules::Verdict::Blocked));

    // Removing an entry that is gone from the file fails with "not listed" instead of writing
    // anything.
    QVERIFY(!rules.blocked().remove(u"0900*"_s, &error));
    QVERIFY(error.contains(u"not listed"_s));
    QVERIFY(rules.blocked().remove(u"0301*"_s, &error));
    QCOMPARE(int(rules.verdict(call(u"03019"_s))), int(CallRules::Verdict::None));
    // The person's comment stays.
    QFile f(rules.blocked().fileName());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("# mine\n"));
}

void TestCallRules::numberEntries_data()
{
    // Each row gives a number as typed or shown, the entry expected from it, and a part of the
    // error text. The entry is empty whenever there is an error.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("problem");
    QTest::newRow("number as shown") << u"555-123-4567"_s << u"555-123-4567"_s << QString();
    QTest::newRow("blanks around") << u" +49 30 1234 "_s << u"+49 30 1234"_s << QString();
    QTest::newRow("prefix") << u"0900*"_s << u"0900*"_s << QString();
    // A withheld call shown as BLOCKED becomes the list's WITHHELD word, and NO DATA becomes NO
    // NUMBER. A word already in list form, as in "withheld", is kept as typed.
    QTest::newRow("withheld as shown") << u"BLOCKED"_s << u"WITHHELD"_s << QString();
    QTest::newRow("withheld as listed") << u"withheld"_s << u"withheld"_s << QString();
    QTest::newRow("no number as shown") << u"NO DATA"_s << u"NO NUMBER"_s << QString();
    QTest::newRow("empty") << QString() << QString() << u"no number"_s;
    QTest::newRow("a name is no number") << u"*LOTTERY*"_s << QString() << u"not a number"_s;
    QTest::newRow("the window's placeholder")
        << u"(Not transmitted)"_s << QString() << u"not a number"_s;
    QTest::newRow("letters in a number") << u"555-CALL-NOW"_s << QString() << u"digits"_s;
    QTest::newRow("control character") << u"555\x01"_s << QString() << u"control"_s;
    QTest::newRow("too long") << QString(300, u'5') << QString() << u"at most"_s;
}

void TestCallRules::numberEntries()
{
    QFETCH(QString, shown);
    QFETCH(QString, entry);
    QFETCH(QString, problem);
    // Preset to a non-empty text, so that an accepted number must clear it to pass the empty
    // check.
    QString why = u"unset"_s;
    QCOMPARE(CallRules::numberEntry(shown, &why), entry);
    if (problem.isEmpty())
        QCOMPARE(why, QString());
    else
        QVERIFY2(why.contains(problem), qPrintable(why));
}

void TestCallRules::blockAndUnblockNumbers()
{
    QTemporaryDir dir;
    CallRules rules;
    rules.setFolder(dir.path() + QLatin1Char('/'));
    write(rules.blocked().fileName(), "0900*\n");
    QString error;
    // The number is stored as typed, blanks and all, beside the existing prefix.
    QVERIFY2(rules.blockNumber(u"555 123 4567"_s, &error), qPrintable(error));
    // Written another way, the number is the same: listed once, found as shown.
    QVERIFY(rules.blockNumber(u"555-123-4567"_s, &error));
    // The dashed form counts as the same number, so the first spelling is the only one listed.
    QCOMPARE(rules.blocked().entries(), (QStringList{u"0900*"_s, u"555 123 4567"_s}));
    QVERIFY(rules.isNumberBlocked(u"555-123-4567"_s));
    // The bare digits of an incoming call are blocked by the entry written with blanks.
    QCOMPARE(int(rules.verdict(call(u"5551234567"_s))), int(CallRules::Verdict::Blocked));
    // Blocked by a prefix, the number is not listed itself: nothing of its own to remove.
    QVERIFY(!rules.isNumberBlocked(u"09001234"_s));
    QVERIFY(!rules.unblockNumber(u"09001234"_s, &error));
    QVERIFY2(error.contains(u"not listed"_s), qPrintable(error));

    // BLOCKED, as shown for a withheld call, is accepted and makes withheld calls Blocked.
    QVERIFY(rules.blockNumber(u"BLOCKED"_s, &error));
    QVERIFY(rules.isNumberBlocked(u"BLOCKED"_s));
    QCOMPARE(int(rules.verdict(call(QString(), QString(), true))),
             int(CallRules::Verdict::Blocked));
    QVERIFY(!rules.blockNumber(u"(Not transmitted)"_s, &error));
    QVERIFY2(error.contains(u"not a number"_s), qPrintable(error));

    // Unblocking by the bare digits removes the entry stored with blanks.
    QVERIFY(rules.unblockNumber(u"5551234567"_s, &error));
    QVERIFY(!rules.isNumberBlocked(u"555-123-4567"_s));
    QVERIFY(rules.unblockNumber(u"BLOCKED"_s, &error));
    // After both removals only the prefix that was there at the start is left.
    QCOMPARE(rules.blocked().entries(), QStringList{u"0900*"_s});
    QVERIFY(!rules.unblockNumber(u"555-123-4567"_s, &error));
    QVERIFY2(error.contains(u"not listed"_s), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestCallRules)
#include "tst_callrules.moc"
