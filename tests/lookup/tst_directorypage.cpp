/*
 * Tests the directory page helpers. ExtractDirectoryName cuts a caller name out of page text using
 * the markers, offsets and end string of a TDirectoryRecord. DecodePage turns the fetched bytes
 * and Content-Type into that text. DecodeCharacterReferences resolves HTML references, and
 * AddressSafeNumber percent-encodes a number for the lookup address. Each `_data` slot fills a
 * QtTest table, and QtTest runs the slot of the same name once per row, fetching its columns by
 * name and comparing a single call's result.
 */
#include "lookup/DirectoryPage.h"
#include "store/TDirectoryRecord.h"

#include <QtTest>

/** The name cut out of a page, the page's characters, and the number in an address. */
class TestDirectoryPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void extraction_data();
    void extraction();
    void cutsAt999Characters();
    void badPagesGiveBoundedNames();
    void decoding_data();
    void decoding();
    void characterReferences_data();
    void characterReferences();
    void addressSafeNumber_data();
    void addressSafeNumber();
};

namespace {

// Builds expected text from UTF-8 source literals, so that rows with characters like "ü" or emoji
// compare as real characters.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// The defaults leave the second and third markers and the end string empty, with offsets 0, which
// is how the rows say "not used".
TDirectoryRecord markers(const QString& first, int offsetFirst, const QString& second = {},
                         int offsetSecond = 0, const QString& third = {}, int offsetThird = 0,
                         const QString& end = {})
{
    TDirectoryRecord r;
    r.Directory = QStringLiteral("Test");
    r.UntilStringFirst = first;
    r.OffsetFirst = offsetFirst;
    r.UntilStringSecond = second;
    r.OffsetSecond = offsetSecond;
    r.UntilStringThird = third;
    r.OffsetThird = offsetThird;
    r.EndString = end;
    return r;
}

} // namespace

void TestDirectoryPage::extraction_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<TDirectoryRecord>("record");
    QTest::addColumn<QString>("name");

    const QString page = u("<tr><td>Name:</td><td class=\"n\"> <b>Müller, Hans</b> </td>"
                           "<td class=\"a\">Hauptstr. 1</td></tr>");
    // With no end string the cut runs to the page's end, "Hauptstr. 1</td></tr>", and the tag
    // stripping leaves "Hauptstr. 1".
    QTest::newRow("first marker, no end: to the page's end, stripped and trimmed")
        << page << markers(u("class=\"a\">"), 1) << u("Hauptstr. 1");
    QTest::newRow("bold tags go") << page << markers(u("class=\"n\">"), 1, {}, 0, {}, 0, u("</td>"))
                                  << u("Müller, Hans");
    QTest::newRow("offset 0 is offset 1")
        << page << markers(u("<b>"), 0, {}, 0, {}, 0, u("</b>")) << u("Müller, Hans");
    // Offset 1 starts right after the marker, so offset 5 skips "Müll" of "Müller, Hans" and
    // leaves "er, Hans".
    QTest::newRow("offset 5 skips four characters")
        << page << markers(u("<b>"), 5, {}, 0, {}, 0, u("</b>")) << u("er, Hans");
    // Each emoji is two UTF-16 units, so skipping two units would leave "😀Hans"; the expected
    // "Hans" proves whole characters are counted.
    QTest::newRow("offset counts characters, not UTF-16 units")
        << u("Name:😀😀Hans") << markers(u("Name:"), 3) << u("Hans");
    QTest::newRow("second found, third missing: after the second")
        << u("A: x B: Meier C") << markers(u("A:"), 1, u("B:"), 1, u("Z:"), 1, u(" C"))
        << u("Meier");
    // Because "B:" is absent, the result is everything after "A:", including the unsearched "C:"
    // part.
    QTest::newRow("second missing, third present: third not looked for")
        << u("A: Meier C: Schulz") << markers(u("A:"), 1, u("B:"), 1, u("C:"), 1)
        << u("Meier C: Schulz");
    // Traced: after "A:" comes "xx B:yy C:--Schulz;". Offset 2 after "B:" skips one blank, giving
    // "y C:--Schulz;". Offset 3 after "C:" skips "--", giving "Schulz;", and ";" ends it.
    QTest::newRow("all three markers with offsets")
        << u("A:xx B:yy C:--Schulz;") << markers(u("A:"), 1, u("B:"), 2, u("C:"), 3, u(";"))
        << u("Schulz");
    // The markers are found in the raw page, and "&uuml;" is only turned into "ü" in the cut-out
    // name.
    QTest::newRow("the manual's worked example")
        << u("<tr><td class=\"name\">\n  <a href=\"/e/4711\"><b>M&uuml;ller, Hans</b></a></td>")
        << markers(u("class=\"name\">"), 1, u("<b>"), 1, {}, 0, u("</b>")) << u("Müller, Hans");
    QTest::newRow("first marker missing") << page << markers(u("Telefon:"), 1) << QString();
    QTest::newRow("first marker empty") << page << markers(QString(), 1) << QString();
    // A marker with nothing after it, or an offset past the end, yields an empty name rather than
    // a failure.
    QTest::newRow("marker at the very end")
        << u("abc Name:") << markers(u("Name:"), 1) << QString();
    QTest::newRow("offset beyond the end")
        << u("Name: Hans") << markers(u("Name:"), 40) << QString();
    QTest::newRow("end marker missing: to the end")
        << u("Name: Hans Meier") << markers(u("Name:"), 1, {}, 0, {}, 0, u("|")) << u("Hans Meier");
    QTest::newRow("'<' without '>' removes the rest")
        << u("Name: Hans <b Meier") << markers(u("Name:"), 1) << u("Hans");
    // Because references are decoded after stripping, "&lt;b&gt;" survives as the literal text
    // "<b>" instead of being removed as a tag.
    QTest::newRow("references decoded after the tags are stripped")
        << u("Name: M&uuml;ller &amp; S&#246;hne &lt;b&gt;") << markers(u("Name:"), 1)
        << u("Müller & Söhne <b>");
    QTest::newRow("markers match the page as received")
        << u("M&uuml;ller: Hans") << markers(u("M&uuml;ller:"), 1) << u("Hans");
    // A run of whitespace containing a line break or tab collapses to one blank, while plain
    // repeated blanks stay as they are (next row).
    QTest::newRow("a line break inside becomes one blank")
        << u("Name:<td>\r\n  Müller,\r\n\t Hans\n</td>") << markers(u("Name:"), 1)
        << u("Müller, Hans");
    QTest::newRow("blanks without a control stay")
        << u("Name: A  B ") << markers(u("Name:"), 1) << u("A  B");
    // "&nbsp;" and "&#10;" are decoded first, so the trimming at the ends also removes them along
    // with the raw control bytes.
    QTest::newRow("controls and no-break spaces at the ends go")
        << u("Name:\x01&nbsp;Hans&#10;\x7f") << markers(u("Name:"), 1) << u("Hans");
    QTest::newRow("a failed fetch's text holds no name")
        << u("ERROR : Connection refused") << markers(u("Name:"), 1) << QString();
}

void TestDirectoryPage::extraction()
{
    QFETCH(QString, page);
    QFETCH(TDirectoryRecord, record);
    QFETCH(QString, name);
    QCOMPARE(ExtractDirectoryName(page, record), name);
}

void TestDirectoryPage::cutsAt999Characters()
{
    // Each marker step keeps 999 characters: the name ends there, and a second marker
    // beyond them is not found.
    const QString tail = QString(2000, QLatin1Char('a'));
    QCOMPARE(ExtractDirectoryName(QStringLiteral("N:") + tail, markers(QStringLiteral("N:"), 1)),
             QString(999, QLatin1Char('a')));
    const QString far =
        QStringLiteral("N:") + QString(998, QLatin1Char('-')) + QStringLiteral("S:Hans");
    // The first step keeps only the 998 dashes and the "S", so "S:" is not found and the result is
    // that kept window.
    QCOMPARE(ExtractDirectoryName(far, markers(QStringLiteral("N:"), 1, QStringLiteral("S:"), 1)),
             QString(998, QLatin1Char('-')) + QStringLiteral("S"));
    // 999 characters, not UTF-16 units.
    const QString wide = QStringLiteral("N:") + QString::fromUtf8("😀").repeated(1200);
    // 999 emoji are 1998 UTF-16 units, so the cut is by characters.
    QCOMPARE(ExtractDirectoryName(wide, markers(QStringLiteral("N:"), 1)),
             QString::fromUtf8("😀").repeated(999));
}

void TestDirectoryPage::badPagesGiveBoundedNames()
{
    // A huge page of binary bytes: the name is cut, never larger than the cut length.
    QByteArray binary(4 * 1024 * 1024, '\0');
    // The multiplier is odd, so every run of 256 positions holds each byte value once, including
    // zero and the control range.
    for (qsizetype i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 7919) & 0xff);
    binary.insert(1000, "Name:");
    const QString page = DecodePage(binary);
    const QString name = ExtractDirectoryName(page, markers(QStringLiteral("Name:"), 1));
    // size() counts UTF-16 units, and a character may take two, so the bound allows twice the cut
    // length.
    QVERIFY(name.size() <= 2 * DirectoryCutLength);
    for (const QChar c : name)
        QVERIFY2(c.category() != QChar::Other_Control, qPrintable(name));
    // An empty page gives an empty name.
    QCOMPARE(ExtractDirectoryName(QString(), markers(QStringLiteral("Name:"), 1)), QString());
}

void TestDirectoryPage::decoding_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("text");

    QTest::newRow("ISO-8859-1 by the header")
        << QByteArray("M\xfcller") << QByteArray("text/html; charset=ISO-8859-1") << u("Müller");
    QTest::newRow("quoted charset")
        << QByteArray("M\xfcller") << QByteArray("text/html;charset=\"iso-8859-1\"") << u("Müller");
    // A declared Latin-1 is read as Windows-1252, so byte 0x80 becomes the euro sign rather than a
    // C1 control.
    QTest::newRow("Latin-1 as Windows-1252")
        << QByteArray("\x80 5") << QByteArray("text/html; charset=latin1") << u("€ 5");
    QTest::newRow("meta charset") << QByteArray("<meta charset=\"iso-8859-1\"><p>M\xfcller")
                                  << QByteArray("text/html")
                                  << u("<meta charset=\"iso-8859-1\"><p>Müller");
    QTest::newRow("meta http-equiv")
        << QByteArray(
               "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">\x96")
        << QByteArray()
        << u("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">–");
    // A charset in the header takes precedence over the page's own meta declaration.
    QTest::newRow("header wins over meta")
        << QByteArray("<meta charset=\"iso-8859-1\">M\xc3\xbcller")
        << QByteArray("text/html; charset=utf-8") << u("<meta charset=\"iso-8859-1\">Müller");
    QTest::newRow("other charsets by name")
        << QByteArray("\xa4") << QByteArray("text/html; charset=iso-8859-15") << u("€");
    QTest::newRow("no declaration: UTF-8")
        << QByteArray("M\xc3\xbcller") << QByteArray() << u("Müller");
    // Byte 0xFC is invalid UTF-8, so that line alone is read as Latin-1 while the first line stays
    // UTF-8.
    QTest::newRow("no declaration: Latin-1 line among UTF-8 lines")
        << QByteArray("M\xc3\xbcller\nM\xfcller\n") << QByteArray() << u("Müller\nMüller\n");
    QTest::newRow("declared UTF-8 keeps a stray Latin-1 line")
        << QByteArray("a\xfc\nM\xc3\xbcller") << QByteArray("text/html; charset=UTF-8")
        << u("aü\nMüller");
    // An unrecognised charset name falls back to the undeclared handling, where invalid UTF-8 is
    // read as Latin-1.
    QTest::newRow("unknown charset: as undeclared")
        << QByteArray("M\xfcller") << QByteArray("text/html; charset=x-nonsense") << u("Müller");
    QTest::newRow("UTF-8 byte-order mark")
        << QByteArray("\xef\xbb\xbfM\xc3\xbcller") << QByteArray() << u("Müller");
    // The length 6 is given because the zero bytes would otherwise end the literal early. FF FE
    // marks little-endian UTF-16.
    QTest::newRow("UTF-16 byte-order mark")
        << QByteArray("\xff\xfeM\0\xfc\0", 6) << QByteArray() << u("Mü");
}

void TestDirectoryPage::decoding()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, text);
    QCOMPARE(DecodePage(body, contentType), text);
}

void TestDirectoryPage::characterReferences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("amp") << u("Meier &amp; Sohn") << u("Meier & Sohn");
    QTest::newRow("named Latin-1") << u("M&uuml;ller &Auml;") << u("Müller Ä");
    QTest::newRow("decimal") << u("M&#252;ller") << u("Müller");
    QTest::newRow("hexadecimal") << u("M&#xFC;ller &#XfC;") << u("Müller ü");
    QTest::newRow("numeric without ';'") << u("M&#252ller") << u("Müller");
    QTest::newRow("Latin Extended-A") << u("&Scaron;&lstrok;&ccaron;") << u("Šłč");
    QTest::newRow("beyond the BMP") << u("&#128512;") << u("😀");
    // Numbers 128 to 159 are mapped through Windows-1252: 150 is an en dash and 128 is the euro
    // sign.
    QTest::newRow("C1 numbers as Windows-1252") << u("&#150;&#128;") << u("–€");
    // Zero, a lone surrogate and a value beyond U+10FFFF each become one replacement character.
    QTest::newRow("no character: U+FFFD")
        << u("&#0;&#xD800;&#99999999999;") << QString(3, QChar(0xFFFD));
    QTest::newRow("unknown and malformed stay")
        << u("&nosuch; & &; &#; &#x; &amp") << u("&nosuch; & &; &#; &#x; &amp");
    // Decoding is a single pass, so the "&" produced from "&amp;" does not start a new reference.
    QTest::newRow("one pass only") << u("&amp;uuml;") << u("&uuml;");
    QTest::newRow("names are case-sensitive") << u("&AMP;&Uuml;") << u("&AMP;Ü");
}

void TestDirectoryPage::characterReferences()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(DecodeCharacterReferences(text), decoded);
}

void TestDirectoryPage::addressSafeNumber_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("safe");
    QTest::newRow("digits unchanged") << u("5551234567") << u("5551234567");
    QTest::newRow("unreserved unchanged") << u("555-123.45_~") << u("555-123.45_~");
    // Encoding "@CID" keeps a number from bringing the address placeholder back in, and "&" and
    // "=" cannot add query parameters.
    QTest::newRow("separators and placeholders encoded")
        << u("+49 30/1&x=@CID#?") << u("%2B49%2030%2F1%26x%3D%40CID%23%3F");
    // Non-ASCII characters are encoded from their UTF-8 bytes: "Ü" is C3 9C.
    QTest::newRow("non-ASCII as UTF-8") << u("Ü") << u("%C3%9C");
}

void TestDirectoryPage::addressSafeNumber()
{
    QFETCH(QString, number);
    QFETCH(QString, safe);
    QCOMPARE(AddressSafeNumber(number), safe);
}

// No GUI is needed, so the test runs under a QCoreApplication. The moc include is required because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestDirectoryPage)
#include "tst_directorypage.moc"
