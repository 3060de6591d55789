// The contacts readers, the number rule and the importer on the caller list, headless.
#include "contacts/ContactReader.h"
#include "contacts/ImportNumber.h"
#include "contacts/TContactImporter.h"
#include "store/TCallerRecord.h"
#include "store/TIniDBase.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds a QString by UTF-8 decoding, so the test tables can carry umlauts and full-width digits
// as ordinary literals.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Reads one file from the fixtures folder under the source tree.
QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(RINGTELL_SOURCE_DIR "/tests/contacts/fixtures/") + QLatin1String(name));
    // A fixture that can't be opened yields an empty array, which readers() then rejects with its
    // isEmpty check.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything one read pass leaves behind: the contacts in file order, the reader's final error
// text (empty when reading finished normally) and its list of recoverable problems.
struct ReadResult
{
    QList<TContact> contacts;
    QString error;
    QStringList problems;
};

// Reads every contact from the bytes, the way the importer would. With the default Unknown, the
// format is guessed from the first 64 KiB; a known format skips that guess, so badFiles can hand
// over input the detector would refuse.
ReadResult readContacts(const QByteArray& bytes, ContactFormat format = ContactFormat::Unknown)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    if (format == ContactFormat::Unknown)
        format = DetectContactFormat(bytes.left(64 * 1024));
    ReadResult r;
    // The buffer is declared before the reader, so the reader is destroyed first and never
    // outlives the device it reads from.
    const auto reader = ContactReader::create(format, buffer);
    // No reader exists for the format, for example when detection returned Unknown; the fixed
    // error text makes the tests' empty-error checks fail.
    if (!reader) {
        r.error = QStringLiteral("no reader");
        return r;
    }
    // One TContact is reused: each next() fills it and the loop appends a copy, until next()
    // returns false at the end or on an error.
    TContact c;
    while (reader->next(c))
        r.contacts.append(c);
    // error and problems are only read after the loop, because a reader can add to them up to its
    // last next() call.
    r.error = reader->error();
    r.problems = reader->problems();
    return r;
}

/** A contact as "name: number/type, number/type" (a star marks the preferred number). */
QString describe(const TContact& c)
{
    // Each number is written as number/type with a trailing star when preferred. A contact without
    // numbers ends in ": ", as in "Nobody Without Number: ".
    QStringList numbers;
    for (const TContactNumber& n : c.numbers)
        numbers << n.number + QLatin1Char('/') + n.type + (n.preferred ? u("*") : QString());
    return c.name + QStringLiteral(": ") + numbers.join(QStringLiteral(", "));
}

// Turns a list of contacts into comparable lines, one describe() line per contact, in the same
// order.
QStringList describeAll(const QList<TContact>& contacts)
{
    QStringList all;
    for (const TContact& c : contacts)
        all << describe(c);
    return all;
}

/** Every caller of the list as "NAME=NUMBER", in the list's order. */
QStringList callers(const QString& folder)
{
    // Opens the list file Callers.DB in the given folder with the caller record schema; the
    // records are read only.
    TIniDBase db;
    db.UseSchema<TCallerRecord>();
    db.SetFileName(folder + QStringLiteral("/Callers.DB"));
    QStringList all;
    for (const QString& name : db.GetRecordList())
        all << name + QLatin1Char('=') + db.GetRecord<TCallerRecord>(name).CallerID;
    return all;
}

// Creates or truncates the file and reports success only if every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Builds count vCard 3.0 cards numbered from from. Card i is named "Contact i" with the number +49
// 30 (1000000 + i), so card 998 has +49 30 1000998.
QByteArray vcards(int count, int from = 0)
{
    QByteArray all;
    for (int i = from; i < from + count; ++i)
        all += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Contact " + QByteArray::number(i) +
               "\r\nTEL:+49 30 " + QByteArray::number(1000000 + i) + "\r\nEND:VCARD\r\n";
    return all;
}

} // namespace

// Each case uses its own data: fixtures, literals, or a fresh temporary folder for the caller
// list, so no case depends on another.
class tst_contacts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void numberRule_data();
    void numberRule();
    void typedNumber_data();
    void typedNumber();
    void detect_data();
    void detect();
    void readers_data();
    void readers();
    void vcardPhoto();
    void badFiles_data();
    void badFiles();
    void importNaming();
    void importTwiceChangesNothing();
    void importOtherNumber();
    void importStopsWhenFull();
    void importReportsFileErrors();
};

// Each row gives the raw number text, the own country and area (empty for none), the text that
// should be stored and the expected problem code.
void tst_contacts::numberRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("problem");
    // None is the value for a number that needs no report.
    const int ok = TImportedNumber::None;
    // The ten digits 5551234567 are grouped 3-3-4 once the brackets, blank and dot are dropped.
    QTest::newRow("ten digits get dashes")
        << u("(555) 123.4567") << QString() << QString() << u("555-123-4567") << ok;
    // Eight digits keep no grouping; only separators are removed.
    QTest::newRow("other lengths as they are")
        << u("030 / 123 45") << QString() << QString() << u("03012345") << ok;
    QTest::newRow("plus becomes 00")
        << u("+49 30 1234567") << QString() << QString() << u("0049301234567") << ok;
    // The bracketed (0) before the area is dropped together with the plus, so both rows store the
    // same 0049301234567.
    QTest::newRow("bracketed trunk zero dropped")
        << u("+49 (0)30 1234567") << QString() << QString() << u("0049301234567") << ok;
    // With own country 49, the number becomes 0 + 301234567 = 0301234567, ten digits, and so gets
    // dashes: 030-123-4567. The row after it shows that the country may be given with or without a
    // plus.
    QTest::newRow("own country: national form")
        << u("+49 30 1234567") << u("+49") << QString() << u("030-123-4567") << ok;
    QTest::newRow("own country as 00")
        << u("0049 30 1234567") << u("49") << QString() << u("030-123-4567") << ok;
    QTest::newRow("other country stays international")
        << u("+33 1 23 45 67 89") << u("49") << QString() << u("0033123456789") << ok;
    // For country 1 the national form has no leading 0, so the ten digits 5559876543 are grouped
    // directly.
    QTest::newRow("country code 1: ten digits")
        << u("+1-555-987-6543") << u("1") << QString() << u("555-987-6543") << ok;
    // National 0301234567 starts with the own area 030, which is removed and leaves 1234567; seven
    // digits get no dashes.
    QTest::newRow("own area dropped")
        << u("+49 30 1234567") << u("49") << u("030") << u("1234567") << ok;
    QTest::newRow("other area kept")
        << u("089 123456") << u("49") << u("030") << u("089123456") << ok;
    // Twenty digits is the longest number that fits; the next row, with 21, is reported TooLong
    // and stored unchanged.
    QTest::newRow("twenty digits fit")
        << u("12345678901234567890") << QString() << QString() << u("12345678901234567890") << ok;
    QTest::newRow("twenty-one digits do not")
        << u("123456789012345678901") << QString() << QString() << u("123456789012345678901")
        << int(TImportedNumber::TooLong);
    // A plus with 19 digits becomes "00" and 19 digits, 21 characters, so it is too long even
    // though it has fewer digits than the 20-digit row.
    QTest::newRow("plus counts as two")
        << u("+1234567890123456789") << QString() << QString() << u("001234567890123456789")
        << int(TImportedNumber::TooLong);
    // Any letter, an extension text or a plus that isn't the first sign makes the number
    // BadCharacters, and the original text is kept as it was.
    QTest::newRow("letters") << u("0800-FLOWERS") << QString() << QString() << u("0800-FLOWERS")
                             << int(TImportedNumber::BadCharacters);
    QTest::newRow("extension") << u("030 1234 ext. 5") << QString() << QString()
                               << u("030 1234 ext. 5") << int(TImportedNumber::BadCharacters);
    QTest::newRow("plus inside") << u("030+1234") << QString() << QString() << u("030+1234")
                                 << int(TImportedNumber::BadCharacters);
    // Text with only separators leaves nothing, reported Empty with an empty stored number.
    QTest::newRow("nothing") << u(" - ") << QString() << QString() << QString()
                             << int(TImportedNumber::Empty);
    // Full-width digits are read as their ASCII digits; six digits get no dashes.
    QTest::newRow("full-width digits")
        << u("０３０１２３") << QString() << QString() << u("030123") << ok;
}

void tst_contacts::numberRule()
{
    QFETCH(QString, text);
    QFETCH(QString, country);
    QFETCH(QString, area);
    QFETCH(QString, stored);
    QFETCH(int, problem);
    // FromTexts builds the rule from the country and area texts exactly as the rows give them,
    // empty texts included.
    const TImportedNumber n = NormalizeImportedNumber(text, TNumberRule::FromTexts(country, area));
    QCOMPARE(int(n.problem), problem);
    QCOMPARE(n.number, stored);
}

// Hand-typed caller numbers: the same digit rule as the import, but an all-letter text such as the
// withheld or no-data marker is accepted after trimming.
void tst_contacts::typedNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("problem");
    const int ok = TImportedNumber::None;
    // Under the country-1 rule used in typedNumber, +1 and ten digits become 555-123-4567, as an
    // imported number would.
    QTest::newRow("a number as the import stores it")
        << u("+1 (555) 123 4567") << u("555-123-4567") << ok;
    // The texts a withheld call and a call without data show: a caller can have them.
    QTest::newRow("the withheld caller") << u(" BLOCKED ") << u("BLOCKED") << ok;
    QTest::newRow("no data") << u("NO DATA") << u("NO DATA") << ok;
    // Twenty-one letters exceed the 20-character limit just as digits do, so the text is kept and
    // flagged TooLong.
    QTest::newRow("letters beyond the number's length")
        << u("ABCDEFGHIJKLMNOPQRSTU") << u("ABCDEFGHIJKLMNOPQRSTU")
        << int(TImportedNumber::TooLong);
    // A mix of digits and letters isn't accepted as either kind of entry.
    QTest::newRow("letters among digits")
        << u("555 CALL") << u("555 CALL") << int(TImportedNumber::BadCharacters);
    QTest::newRow("nothing") << u("  ") << QString() << int(TImportedNumber::Empty);
}

void tst_contacts::typedNumber()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QFETCH(int, problem);
    // Every typed row runs under own country 1 with no area.
    const TImportedNumber n = NormalizeTypedNumber(text, TNumberRule::FromTexts(u("1"), QString()));
    QCOMPARE(int(n.problem), problem);
    QCOMPARE(n.number, stored);
}

// Each row gives the first bytes of a file and the format that DetectContactFormat should name
// from them.
void tst_contacts::detect_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("format");
    // Lowercase begin:vcard after three leading bytes and an empty line still counts, so the match
    // ignores letter case and leading bytes.
    QTest::newRow("vcard") << QByteArray("\xEF\xBB\xBF\r\nbegin:vcard\r\n")
                           << int(ContactFormat::VCard);
    // The BEGIN:VCARD line doesn't have to be the first line.
    QTest::newRow("vcard after a comment")
        << QByteArray("exported by X\nBEGIN:VCARD\n") << int(ContactFormat::VCard);
    QTest::newRow("xml") << QByteArray("<?xml version=\"1.0\"?><phonebooks>")
                         << int(ContactFormat::FritzBox);
    // Both a semicolon and a tab-separated line are taken as CSV; plain text without such
    // separators is not.
    QTest::newRow("csv") << QByteArray("Name;Nummer\nA;1\n") << int(ContactFormat::Csv);
    QTest::newRow("tab") << QByteArray("A\t1\n") << int(ContactFormat::Csv);
    QTest::newRow("plain text") << QByteArray("hello world\n") << int(ContactFormat::Unknown);
    // The explicit length 14 keeps the NUL and the byte after it, which QByteArray's C-string
    // constructor would cut off at 12. A NUL anywhere in the head makes the data Unknown.
    QTest::newRow("nul byte") << QByteArray("Name;Nummer\n\0\1", 14) << int(ContactFormat::Unknown);
    static const char jpeg[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x01\x01\x02\x03"
                               "\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f";
    // sizeof jpeg - 1 leaves out the terminating NUL that the string literal adds.
    QTest::newRow("jpeg") << QByteArray(jpeg, sizeof jpeg - 1) << int(ContactFormat::Unknown);
}

void tst_contacts::detect()
{
    QFETCH(QByteArray, head);
    QFETCH(int, format);
    QCOMPARE(int(DetectContactFormat(head)), format);
}

// Each row gives file bytes and the describe() lines expected from them; the format is always
// found by detection.
void tst_contacts::readers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("contacts");
    QTest::newRow("folded lines") << fixture("folded.vcf")
                                  << QStringList{u("Friederike Lang: +49 30 12345678/work")};
    QTest::newRow("quoted-printable Latin-1")
        << fixture("qp-latin1.vcf")
        << QStringList{u("Jürgen Müller-Lüdenscheid: 0171/5551234/mobile"),
                       u("René François: (0221) 98 76 54/home")};
    // Expects grouped properties, escapes and a URI value to be read, a number the importer will
    // later reject to be kept as text here, and a card without any number to still be a contact.
    QTest::newRow("several numbers, groups, escapes, uri")
        << fixture("several-tels.vcf")
        << QStringList{u("Anna Schmidt: 0171 555 0001/mobile, 030 555 0002/home*, "
                         "030 555 0003/work, 030 555 0004/work fax, 0171-555-0001/mobile, "
                         "0172 555 0005/mobile, 123456789012345678901/, call me maybe/"),
                       u("Schmidt, Anna Maria von der Vogelweide-Oberhausen: "
                         "+49-89-555-0006/mobile, +49-89-555-0007/work*"),
                       u("Nobody Without Number: ")};
    // With no FN, the name is built from N as prefix, given, middle, family and suffix; with
    // neither, the first ORG part is used, with the escaped comma restored.
    QTest::newRow("name from N, then ORG")
        << QByteArray("BEGIN:VCARD\nN:Doe;John;Q.;Dr.;Jr.\nTEL:1\nEND:VCARD\n"
                      "BEGIN:VCARD\nORG:ACME\\, Inc.;Sales\nTEL:2\nEND:VCARD\n")
        << QStringList{u("Dr. John Q. Doe Jr.: 1/"), u("ACME, Inc.: 2/")};
    // A CHARSET parameter sets how that value is decoded; a value without one is taken as UTF-8.
    QTest::newRow("charset windows-1252 and UTF-8 default")
        << QByteArray("BEGIN:VCARD\nFN;CHARSET=windows-1252:\x80uro\nTEL:1\nEND:VCARD\n"
                      "BEGIN:VCARD\nFN:Z\xc3\xbcrich\nTEL:2\nEND:VCARD\n")
        << QStringList{u("€uro: 1/"), u("Zürich: 2/")};
    // The nested agent card is skipped as a whole, so its FN and TEL don't replace the outer
    // card's, and the outer TEL after it is still read.
    QTest::newRow("agent card inside a card")
        << QByteArray("BEGIN:VCARD\nFN:Boss\nAGENT:\nBEGIN:VCARD\nFN:Agent\nTEL:9\nEND:VCARD\n"
                      "TEL:1\nEND:VCARD\n")
        << QStringList{u("Boss: 1/")};
    QTest::newRow("fritzbox with umlauts")
        << fixture("fritzbox.xml")
        << QStringList{u("Jürgen Müller: 030 1234567/home, 0171 7654321/mobile*, 030 1234568/fax"),
                       u("Öztürk & Söhne: +49 (0)69 555-1234/work*")};
    // The declared iso-8859-1 encoding decodes the single byte in the name to ö.
    QTest::newRow("fritzbox latin-1")
        << QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><phonebooks><phonebook>"
                      "<contact><person><realName>G\xf6khan</realName></person><telephony>"
                      "<number type=\"home\">1</number></telephony></contact></phonebook>"
                      "</phonebooks>")
        << QStringList{u("Gökhan: 1/home")};
    // In the fixture, a quoted field keeps its semicolon, and a quoted line break is read inside
    // the field.
    QTest::newRow("csv with ; and quotes")
        << fixture("contacts.csv")
        << QStringList{u("Meier; Hans: 030 555 111/, 0170 555 222/mobile"),
                       u("Zweizeilig Karl: 040 555 333/"), u("Größe Grete: 089 555 444/")};
    // Without a header line, the first column is taken as the name and the second as the number.
    QTest::newRow("csv without header")
        << QByteArray("Ann,555 1\nBob,555 2\n") << QStringList{u("Ann: 555 1/"), u("Bob: 555 2/")};
    // The sep= line sets the separator. First and last name are joined, the type column's value
    // isn't used as a number type, and a Business Fax column gives the type "work fax".
    QTest::newRow("csv first and last name, typed phones, sep line")
        << QByteArray("sep=,\nFirst Name,Last Name,Phone 1 - Type,Phone 1 - Value,Business Fax\n"
                      "Ann,Lee,Mobile,555 1,555 2\n")
        << QStringList{u("Ann Lee: 555 1/, 555 2/work fax")};
    // Columns are found from the header even when the number column comes before the name column.
    QTest::newRow("csv tabs, number column first")
        << QByteArray("Telefonnummer\tAnzeigename\n030 1\tEva\n") << QStringList{u("Eva: 030 1/")};
}

void tst_contacts::readers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, contacts);
    // Guards against a fixture that couldn't be read, which would otherwise pass as an empty file.
    QVERIFY(!bytes.isEmpty());
    const ReadResult r = readContacts(bytes);
    QCOMPARE(r.error, QString());
    QCOMPARE(describeAll(r.contacts), contacts);
}

// photo.vcf holds two cards with pictures; both must decode to data starting with the same
// signature bytes and report no photo problem.
void tst_contacts::vcardPhoto()
{
    const ReadResult r = readContacts(fixture("photo.vcf"));
    QCOMPARE(r.contacts.size(), 2);
    for (const TContact& c : r.contacts) {
        QVERIFY2(c.photo.startsWith("\x89PNG\r\n\x1a\n"), qPrintable(c.name));
        QCOMPARE(c.photoProblem, QString());
    }
    // A picture larger than the reader keeps: the contact comes without it, and says so.
    QByteArray big = "BEGIN:VCARD\nFN:Big\nTEL:1\nPHOTO;ENCODING=b:";
    // 8 MiB of base64 is more than the reader keeps, so the contact is read without its photo and
    // names the reason in photoProblem.
    big += QByteArray(8 * 1024 * 1024, 'A');
    big += "\nEND:VCARD\nBEGIN:VCARD\nFN:After\nTEL:2\nEND:VCARD\n";
    const ReadResult b = readContacts(big);
    // The card after the oversized picture is still read, so the reader goes on after the dropped
    // value.
    QCOMPARE(describeAll(b.contacts), (QStringList{u("Big: 1/"), u("After: 2/")}));
    QVERIFY(b.contacts.at(0).photo.isEmpty());
    QVERIFY(!b.contacts.at(0).photoProblem.isEmpty());
}

// Each row forces a format and gives the contacts still read, whether reading ends with an error
// and how many problems are reported.
void tst_contacts::badFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("format");
    QTest::addColumn<QStringList>("contacts"); // what is still read
    QTest::addColumn<bool>("error");           // whether reading stops with an error
    QTest::addColumn<int>("problems");
    const int vcard = int(ContactFormat::VCard), xml = int(ContactFormat::FritzBox),
              csv = int(ContactFormat::Csv);
    // A card cut off before END is dropped and counted as one problem, without any error.
    QTest::newRow("vcard cut inside a card")
        << QByteArray("BEGIN:VCARD\nFN:A\nTEL:1\nEND:VCARD\nBEGIN:VCARD\nFN:B\nTEL:12") << vcard
        << QStringList{u("A: 1/")} << false << 1;
    // A new BEGIN before END drops the unfinished card A with one problem; card B is read.
    QTest::newRow("vcard card without END before the next")
        << QByteArray("BEGIN:VCARD\nFN:A\nTEL:1\nBEGIN:VCARD\nFN:B\nTEL:2\nEND:VCARD\n") << vcard
        << QStringList{u("B: 2/")} << false << 1;
    // An unknown charset name counts as one problem, and the value is then decoded as UTF-8.
    QTest::newRow("vcard unknown charset")
        << QByteArray("BEGIN:VCARD\nFN;CHARSET=x-martian:Zo\xc3\xab\nTEL:1\nEND:VCARD\n") << vcard
        << QStringList{u("Zoë: 1/")} << false << 1;
    // 7 MiB without a line end gives no contacts, no error and no problems.
    QTest::newRow("vcard without line ends")
        << QByteArray(7 * 1024 * 1024, 'x') << vcard << QStringList() << false << 0;
    // Contact A, complete before the mismatched end tag, is kept; the XML error stops reading with
    // one problem.
    QTest::newRow("xml broken in the middle")
        << QByteArray("<phonebooks><phonebook><contact><person><realName>A</realName></person>"
                      "<telephony><number>1</number></telephony></contact><contact><person>"
                      "<realName>B</realName></persn></contact></phonebook></phonebooks>")
        << xml << QStringList{u("A: 1/")} << true << 1;
    QTest::newRow("xml cut off")
        << QByteArray("<phonebooks><phonebook><contact><person><realName>A</realName>") << xml
        << QStringList() << true << 1;
    // A well-formed document that isn't a phonebook, or one with an unknown encoding, ends with an
    // error and no problems.
    QTest::newRow("xml of another kind")
        << QByteArray("<html><body>x</body></html>") << xml << QStringList() << true << 0;
    QTest::newRow("xml unknown encoding")
        << QByteArray("<?xml version=\"1.0\" encoding=\"x-martian\"?><phonebooks/>") << xml
        << QStringList() << true << 0;
    // A text node of 3 MiB stops reading with an error and one problem, without a contact.
    QTest::newRow("xml one huge text")
        << QByteArray("<phonebooks><phonebook><contact><person><realName>") +
               QByteArray(3 * 1024 * 1024, 'x')
        << xml << QStringList() << true << 1;
    // &e; would expand to 10 × 10 × 10 × 10 copies of a's ten characters, 100000 characters; the
    // reader must end with an error and one problem, returning no contact.
    QTest::newRow("xml entity bomb")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\">"
                      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
                      "<phonebooks><phonebook><contact><person><realName>&e;</realName>"
                      "</person></contact></phonebook></phonebooks>")
        << xml << QStringList() << true << 1;
    // A quote that never closes followed by a 70 KiB line costs only B. Reading picks up again so
    // that C;3 is still read, with one problem.
    QTest::newRow("csv quote never closed")
        << QByteArray("Name;Nummer\nA;1\n\"B;2\n") + QByteArray(70 * 1024, 'y') + "\nC;3\n"
        << csv << QStringList{u("A: 1/"), u("C: 3/")} << false << 1;
    // A file without any number column still gives its names, each without numbers, plus one
    // problem.
    QTest::newRow("csv without number column")
        << QByteArray("Name;E-Mail\nA;a@b\n") << csv << QStringList{u("A: ")} << false << 1;
}

void tst_contacts::badFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, format);
    QFETCH(QStringList, contacts);
    QFETCH(bool, error);
    QFETCH(int, problems);
    // The format is forced, so these bytes reach the reader even where detection would refuse
    // them.
    const ReadResult r = readContacts(bytes, ContactFormat(format));
    QCOMPARE(describeAll(r.contacts), contacts);
    // Passes when the error text is empty exactly when the row expects no error; on failure the
    // message shows the error text.
    QVERIFY2(r.error.isEmpty() != error, qPrintable(r.error));
    QCOMPARE(r.problems.size(), problems);
}

// Names that the caller list refuses, several numbers of one contact, and escaped line breaks, on
// a fresh list.
void tst_contacts::importNaming()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("in.vcf"));
    QVERIFY(writeFile(file, "BEGIN:VCARD\nFN:Maximilian Alexander Schwarzenberger\n"
                            "TEL;TYPE=work:030 1\nTEL;TYPE=cell:030 2\nTEL;TYPE=cell:030 3\n"
                            "TEL:030 4\nTEL;TYPE=work:030-1\nEND:VCARD\n"
                            "BEGIN:VCARD\nFN:(Unknown)\nTEL:1\nEND:VCARD\n"
                            "BEGIN:VCARD\nFN:AC/DC\nTEL:1\nEND:VCARD\n"
                            "BEGIN:VCARD\nFN:default\nTEL:2\nEND:VCARD\n"
                            "BEGIN:VCARD\nFN:Line\\nBreak\nTEL:5551234567\nEND:VCARD\n"));
    // No parent is given; the list file is created in the temporary folder.
    TContactImporter importer(dir.path(), nullptr);
    importer.Import({file});
    const TContactImporter::Summary& s = importer.summary();
    // Five callers are added: four numbers of the first contact and the Line Break card. The work
    // number 030-1 becomes 0301, the same as 030 1, so it isn't added a second time.
    QCOMPARE(s.added, 5);
    // The caller book's name rule: no caller may take the default picture's name.
    QCOMPARE(s.skippedCount[int(TContactImporter::Reason::BadName)], 3);
    QStringList stored = callers(dir.path());
    stored.sort();
    // Each of the first contact's entries is cut to 31 characters, with room left for a type
    // suffix: the first work number gets the cut name, then "(mobile)", "(mobile 2)" for the
    // second mobile number and "(other)" for the untyped one. 5551234567 is stored grouped.
    QCOMPARE(stored,
             (QStringList{u("Line Break=555-123-4567"), u("Maximilian Alexander (mobile 2)=0303"),
                          u("Maximilian Alexander S (mobile)=0302"),
                          u("Maximilian Alexander Sc (other)=0304"),
                          u("Maximilian Alexander Schwarzenb=0301")}));
}

// Importing the same three files twice must leave the list file byte for byte as the first run
// wrote it.
void tst_contacts::importTwiceChangesNothing()
{
    QTemporaryDir dir;
    const QStringList files{
        QStringLiteral(RINGTELL_SOURCE_DIR "/tests/contacts/fixtures/several-tels.vcf"),
        QStringLiteral(RINGTELL_SOURCE_DIR "/tests/contacts/fixtures/fritzbox.xml"),
        QStringLiteral(RINGTELL_SOURCE_DIR "/tests/contacts/fixtures/contacts.csv")};
    {
        // The braces end the first importer before the list file is read.
        TContactImporter first(dir.path(), nullptr);
        first.Import(files);
        // The sum of what each of the three fixtures adds; complete() must be true because nothing
        // stopped the run.
        QCOMPARE(first.summary().added, 7 + 4 + 4);
        QVERIFY(first.summary().complete());
    }
    QFile db(dir.filePath(QStringLiteral("Callers.DB")));
    QVERIFY(db.open(QIODevice::ReadOnly));
    const QByteArray before = db.readAll();
    db.close();
    TContactImporter second(dir.path(), nullptr);
    second.Import(files);
    const TContactImporter::Summary& s = second.summary();
    QCOMPARE(s.added, 0);
    QCOMPARE(s.updated, 0);
    // On the second run all 15 entries already exist with equal numbers.
    QCOMPARE(s.skippedCount[int(TContactImporter::Reason::AlreadyStored)], 15);
    QVERIFY(db.open(QIODevice::ReadOnly));
    QCOMPARE(db.readAll(), before);
}

// A name already on the list with another number is skipped unless update mode is on; in update
// mode only the first entry of a name within a file counts.
void tst_contacts::importOtherNumber()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("in.csv"));
    QVERIFY(writeFile(file, "Name;Nummer\nAnn;111\nBob;222\nAnn;333\n"));
    {
        // This block writes ANN with 999 and closes the database before any importer opens the
        // file.
        TIniDBase db;
        db.UseSchema<TCallerRecord>();
        db.SetFileName(dir.filePath(QStringLiteral("Callers.DB")));
        db.AddRecord(TCallerRecord{u("ANN"), u("999")});
    }
    TContactImporter plain(dir.path(), nullptr);
    plain.Import({file});
    // Only Bob is added; both Ann rows match the stored ANN regardless of letter case and carry
    // another number.
    QCOMPARE(plain.summary().added, 1);
    QCOMPARE(plain.summary().skippedCount[int(TContactImporter::Reason::OtherNumber)], 2);
    QCOMPARE(callers(dir.path()), (QStringList{u("ANN=999"), u("Bob=222")}));

    TContactImporter updating(dir.path(), nullptr);
    // With update enabled, the first Ann row replaces 999 with 111. The stored name keeps its
    // spelling ANN, and Bob is left alone because it is already stored.
    updating.SetUpdate(true);
    updating.Import({file});
    QCOMPARE(updating.summary().updated, 1);
    // The second Ann of the same file does not overwrite the first.
    QCOMPARE(updating.summary().skippedCount[int(TContactImporter::Reason::NameTwice)], 1);
    QCOMPARE(callers(dir.path()), (QStringList{u("ANN=111"), u("Bob=222")}));
}

// A file of 1200 cards on an empty list: import stops at 999 callers, and a cancel keeps what was
// written up to then.
void tst_contacts::importStopsWhenFull()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("many.vcf"));
    QVERIFY(writeFile(file, vcards(1200)));
    TContactImporter importer(dir.path(), nullptr);
    qint64 lastDone = -1, lastTotal = -1;
    // Progress must never go back, and the last total must be the file's size in bytes.
    importer.onProgress = [&](qint64 done, qint64 total) {
        QVERIFY(done >= lastDone);
        lastDone = done;
        lastTotal = total;
    };
    importer.Import({file});
    const TContactImporter::Summary& s = importer.summary();
    // Cards 0 to 998 fit. Contact 999, the thousandth card, is the one that found the list full,
    // and the run isn't complete.
    QCOMPARE(s.added, 999);
    QCOMPARE(s.full, u("Contact 999"));
    QVERIFY(!s.complete());
    QCOMPARE(lastTotal, QFileInfo(file).size());
    const QStringList stored = callers(dir.path());
    QCOMPARE(stored.size(), 999);
    // With no country rule, +49 30 1000998 is stored as 0049301000998: the plus becomes 00, and 13
    // digits get no dashes.
    QVERIFY(stored.contains(u("Contact 998=0049301000998")));
    // The user-facing summary must name the first contact that didn't fit.
    QVERIFY(TContactImporter::SummaryLines(s).join(QLatin1Char('\n')).contains(u("Contact 999")));

    // A cancel keeps what was stored up to then.
    QTemporaryDir other;
    TContactImporter cancelled(other.path(), nullptr);
    int seen = 0;
    // isCancelled returns true on its 250th call; the run must report the cancel and keep exactly
    // 250 callers.
    cancelled.isCancelled = [&] {
        return ++seen == 250;
    };
    cancelled.Import({file});
    QVERIFY(cancelled.summary().cancelled);
    QCOMPARE(callers(other.path()).size(), 250);
}

// Files that can't be read are reported per file in order, and a readable file among them is still
// imported.
void tst_contacts::importReportsFileErrors()
{
    QTemporaryDir dir;
    const QString binary = dir.filePath(QStringLiteral("photo.jpg"));
    // The length 11 is explicit because the bytes contain NULs.
    QVERIFY(writeFile(binary, QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11)));
    const QString utf16 = dir.filePath(QStringLiteral("utf16.vcf"));
    // The two marker bytes are followed by the 36 UTF-16 code units of the card, 2 × 36 = 72
    // bytes.
    QVERIFY(writeFile(utf16, QByteArray("\xFF\xFE") +
                                 QByteArray(reinterpret_cast<const char*>(
                                                u"BEGIN:VCARD\nFN:Wide\nTEL:1\nEND:VCARD\n"),
                                            2 * 36)));
    const QString empty = dir.filePath(QStringLiteral("empty.csv"));
    QVERIFY(writeFile(empty, "Name;Nummer\n"));
    TContactImporter importer(dir.path(), nullptr);
    // The four paths are given in this order, so the errors come in the same order; the file that
    // doesn't exist is reported as the second.
    importer.Import({binary, dir.filePath(QStringLiteral("missing.vcf")), utf16, empty});
    const TContactImporter::Summary& s = importer.summary();
    QCOMPARE(s.added, 1);
    // Three errors: the binary file, the missing file and the CSV file with only a header; the
    // UTF-16 file is read.
    QCOMPARE(s.fileErrors.size(), 3);
    QVERIFY(s.fileErrors.at(0).startsWith(u("photo.jpg: ")));
    QVERIFY(s.fileErrors.at(1).startsWith(u("missing.vcf: ")));
    QVERIFY(s.fileErrors.at(2).startsWith(u("empty.csv: ")));
    // Wide with number 1 is the only caller stored.
    QCOMPARE(callers(dir.path()), QStringList{u("Wide=1")});
}

QTEST_GUILESS_MAIN(tst_contacts)
#include "tst_contacts.moc"
