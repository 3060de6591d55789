/*
 * Checks the private-profile INI functions against real files in a temporary folder: reading with
 * trimming, case-insensitive lookup and cutting, integer parsing, writing and deleting, refusing
 * unstorable names, decoding line by line, line-end styles, hand layout, batches, and noticing
 * files changed by other programs. Each test sets the starting bytes with setContents, calls the
 * functions on m_file, then compares the raw bytes from contents(). replaceContents stands in for
 * another program's save by renaming a new file over m_file. oneVersionWhileUnchanged reads
 * through readProfileFile and checks the version, stamp and readable fields it returns.
 */
#include "store/ProfileFile.h"
#include "store/TIniDocument.h"
#include "store/TProfileBatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TestProfileFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void reading_data();
    void reading();
    void keyListInFileOrder();
    void writeAppendsAndCreates();
    void deleteKeyAndSection();
    void unstorableNamesRefusedFileUntouched();
    void replacedFileIsReadAnew();
    void batchIsOneReplacementOrNone();
    void encodingLineByLine_data();
    void encodingLineByLine();
    void lineEnds_data();
    void lineEnds();
    void valuesComeBackAsWritten_data();
    void valuesComeBackAsWritten();
    void handLayoutKept();
    void oneVersionWhileUnchanged();

private:
    QByteArray contents() const;
    void setContents(const QByteArray& bytes) const;
    /** A new file of another program, renamed over the one read. */
    void replaceContents(const QByteArray& bytes) const;
    // One temporary folder serves every test function of this object and is removed with it.
    QTemporaryDir m_dir;
    QString m_file;
};

void TestProfileFile::init()
{
    m_file = m_dir.filePath(QStringLiteral("test.ini"));
    // init runs before each test function and each data row, so every test starts with no file.
    QFile::remove(m_file);
}

QByteArray TestProfileFile::contents() const
{
    QFile f(m_file);
    // A missing or unreadable file reads as an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestProfileFile::setContents(const QByteArray& bytes) const
{
    QFile f(m_file);
    // A failing QVERIFY returns from this helper only, but the test is still recorded as failed.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

void TestProfileFile::replaceContents(const QByteArray& bytes) const
{
    // Writing a sibling and renaming it over m_file gives the path a new inode; setContents
    // instead truncates the existing inode.
    const QString other = m_dir.filePath(QStringLiteral("other"));
    QFile f(other);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(m_file).constData()) ==
            0);
}

void TestProfileFile::reading_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expected");
    QTest::newRow("trimmed") << "Sec"
                             << "Name" << 100 << "value x";
    QTest::newRow("case of section and key") << "sEC"
                                             << "NAME" << 100 << "value x";
    // Size counts the terminator: size 4 keeps 3 characters, so "value x" becomes "val".
    QTest::newRow("cut to size - 1") << "Sec"
                                     << "Name" << 4 << "val";
    // With size 3 the value Ä😀x keeps two characters, the emoji counting as one although it takes
    // two UTF-16 units, and the x is dropped.
    QTest::newRow("cut never splits a character") << "Sec"
                                                  << "Umlaut" << 3 << "Ä😀";
    QTest::newRow("absent key gives default") << "Sec"
                                              << "Missing" << 100 << "dflt";
    QTest::newRow("absent section gives default") << "None"
                                                  << "Name" << 100 << "dflt";
    // Dup and dup are one key without regard to case, and the first line wins.
    QTest::newRow("first duplicate wins") << "Sec"
                                          << "Dup" << 100 << "first";
    // The header "[ Other ]" is trimmed to Other, and the CR of each CR LF line and the trailing
    // blank are dropped from the value.
    QTest::newRow("CR LF and blanks") << "Other"
                                      << "k" << 100 << "v";
    // Size 0 leaves no room for any character, so the result is empty, not the default.
    QTest::newRow("size 0") << "Sec"
                            << "Name" << 0 << "";
}

void TestProfileFile::reading()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(int, size);
    QFETCH(QString, expected);
    // The byte order mark before the comment line is skipped, so the first line still reads as a
    // comment.
    setContents("\xEF\xBB\xBF; comment\n[Sec]\n  Name =   value x\t\nUmlaut=Ä😀x\nDup=first\n"
                "dup=second\n\n[ Other ]\r\nk = v \r\n");
    QCOMPARE(GetPrivateProfileString(section, key, QStringLiteral("dflt"), size, m_file), expected);
}

void TestProfileFile::keyListInFileOrder()
{
    setContents("[S]\nzeta=1\nAlpha=2\nno pair line\nmid=3\n[T]\nx=1\n");
    // The line without '=' is no key, keys come in file order with their stored case, and "s"
    // finds section S.
    QCOMPARE(GetPrivateProfileKeyNames(QStringLiteral("s"), m_file),
             QStringList({QStringLiteral("zeta"), QStringLiteral("Alpha"), QStringLiteral("mid")}));
    QCOMPARE(GetPrivateProfileInt(QStringLiteral("S"), QStringLiteral("mid"), 7, m_file), 3);
    QCOMPARE(GetPrivateProfileInt(QStringLiteral("S"), QStringLiteral("none"), 7, m_file), 7);
    setContents("[S]\nneg=-42x\nword=abc\nhuge=99999999999\n");
    // Leading digits with a sign are parsed and the rest ignored; a value with no digits gives 0,
    // not the default, and an overflowing one is clamped to INT_MAX.
    QCOMPARE(GetPrivateProfileInt(QStringLiteral("S"), QStringLiteral("neg"), 7, m_file), -42);
    QCOMPARE(GetPrivateProfileInt(QStringLiteral("S"), QStringLiteral("word"), 7, m_file), 0);
    QCOMPARE(GetPrivateProfileInt(QStringLiteral("S"), QStringLiteral("huge"), 7, m_file), INT_MAX);
}

void TestProfileFile::writeAppendsAndCreates()
{
    QVERIFY(WritePrivateProfileString(QStringLiteral("A"), QStringLiteral("k1"),
                                      QStringLiteral("v1"), m_file));
    QVERIFY(WritePrivateProfileString(QStringLiteral("B"), QStringLiteral("k"), QStringLiteral("x"),
                                      m_file));
    // Section a reopens A, so k2 joins it instead of starting a new section; the file itself was
    // created by the first write.
    QVERIFY(WritePrivateProfileString(QStringLiteral("a"), QStringLiteral("k2"),
                                      QStringLiteral("v2"), m_file));
    // K1 replaces k1 and the stored spelling k1 is kept, as the expected bytes show.
    QVERIFY(WritePrivateProfileString(QStringLiteral("A"), QStringLiteral("K1"),
                                      QStringLiteral("new"), m_file));
    QCOMPARE(contents(), QByteArray("[A]\nk1=new\nk2=v2\n[B]\nk=x\n"));
    // A CR LF file keeps its line ends and its blank line between sections.
    setContents("[A]\r\nk=1\r\n\r\n[B]\r\n");
    // j is placed right after A's last key, before the blank line, and takes the file's CR LF
    // ends.
    QVERIFY(WritePrivateProfileString(QStringLiteral("A"), QStringLiteral("j"), QStringLiteral("2"),
                                      m_file));
    QCOMPARE(contents(), QByteArray("[A]\r\nk=1\r\nj=2\r\n\r\n[B]\r\n"));
}

void TestProfileFile::deleteKeyAndSection()
{
    setContents("[A]\nk=1\nj=2\n[B]\nx=1\n[C]\ny=1\n");
    // A null value deletes one key; a null key deletes the whole section, header and keys, both
    // matched without regard to case.
    QVERIFY(
        WritePrivateProfileString(QStringLiteral("a"), QStringLiteral("K"), std::nullopt, m_file));
    QVERIFY(WritePrivateProfileString(QStringLiteral("b"), std::nullopt, std::nullopt, m_file));
    QCOMPARE(contents(), QByteArray("[A]\nj=2\n[C]\ny=1\n"));
    // Deleting what is not there writes nothing and creates no file.
    const QString other = m_dir.filePath(QStringLiteral("none.ini"));
    // Deleting from a missing file still reports success.
    QVERIFY(
        WritePrivateProfileString(QStringLiteral("a"), QStringLiteral("k"), std::nullopt, other));
    QVERIFY(!QFile::exists(other));
}

void TestProfileFile::unstorableNamesRefusedFileUntouched()
{
    setContents("[A]\nk=1\n");
    const QString s = QStringLiteral("A");
    // A key with '=', a bracketed or blank-only key, a value with a line break and a section with
    // a CR each return false and leave the bytes unchanged.
    QVERIFY(!WritePrivateProfileString(s, QStringLiteral("a=b"), QStringLiteral("1"), m_file));
    QVERIFY(!WritePrivateProfileString(s, QStringLiteral("[x]"), QStringLiteral("1"), m_file));
    QVERIFY(!WritePrivateProfileString(s, QStringLiteral("  "), QStringLiteral("1"), m_file));
    QVERIFY(!WritePrivateProfileString(s, QStringLiteral("k"), QStringLiteral("a\nb"), m_file));
    QVERIFY(!WritePrivateProfileString(QStringLiteral("x\ry"), QStringLiteral("k"),
                                       QStringLiteral("1"), m_file));
    QCOMPARE(contents(), QByteArray("[A]\nk=1\n"));
    // A file in a missing folder cannot be written.
    QVERIFY(!WritePrivateProfileString(s, QStringLiteral("k"), QStringLiteral("1"),
                                       m_dir.filePath(QStringLiteral("no/such.ini"))));
}

void TestProfileFile::replacedFileIsReadAnew()
{
    setContents("[A]\nk=1\n");
    // The size 9 also used below fits every value read here.
    QCOMPARE(GetPrivateProfileString(QStringLiteral("A"), QStringLiteral("k"), {}, 9, m_file),
             QStringLiteral("1"));
    // Same size, replaced by another program: the cached parse must not be used.
    replaceContents("[A]\nk=2\n");
    QCOMPARE(GetPrivateProfileString(QStringLiteral("A"), QStringLiteral("k"), {}, 9, m_file),
             QStringLiteral("2"));
    // Changed in place with the same size.
    setContents("[A]\nk=3\n");
    QCOMPARE(GetPrivateProfileString(QStringLiteral("A"), QStringLiteral("k"), {}, 9, m_file),
             QStringLiteral("3"));
}

void TestProfileFile::batchIsOneReplacementOrNone()
{
    setContents("[A]\nk=1\n");
    struct stat before;
    // The stat before the batch gives the inode and mode to compare after the commit.
    QCOMPARE(::stat(QFile::encodeName(m_file).constData(), &before), 0);
    {
        // While the batch lives, writes to m_file change only its copy in memory, and reads of
        // m_file see that copy.
        TProfileBatch batch(m_file);
        QVERIFY(batch.isValid());
        QVERIFY(WritePrivateProfileString(QStringLiteral("A"), QStringLiteral("k"),
                                          QStringLiteral("2"), m_file));
        QVERIFY(WritePrivateProfileString(QStringLiteral("B"), QStringLiteral("j"),
                                          QStringLiteral("3"), m_file));
        // Reads inside the batch see its changes, the disk does not yet.
        QCOMPARE(GetPrivateProfileString(QStringLiteral("B"), QStringLiteral("j"), {}, 9, m_file),
                 QStringLiteral("3"));
        QCOMPARE(contents(), QByteArray("[A]\nk=1\n"));
    } // no commit: nothing is written
    QCOMPARE(contents(), QByteArray("[A]\nk=1\n"));
    // Leaving the scope without commit dropped the batch's changes, so key j is absent again.
    QCOMPARE(GetPrivateProfileString(QStringLiteral("B"), QStringLiteral("j"), {}, 9, m_file),
             QString());
    {
        TProfileBatch batch(m_file);
        // Write results are not checked here; only the commit's result is.
        WritePrivateProfileString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("2"),
                                  m_file);
        WritePrivateProfileString(QStringLiteral("B"), QStringLiteral("j"), QStringLiteral("3"),
                                  m_file);
        QVERIFY(batch.commit());
    }
    QCOMPARE(contents(), QByteArray("[A]\nk=2\n[B]\nj=3\n"));
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(m_file).constData(), &after), 0);
    // A new inode shows the file was replaced by a rename, and the equal mode shows permissions
    // carried over.
    QVERIFY(after.st_ino != before.st_ino); // replaced, not rewritten in place
    QCOMPARE(after.st_mode, before.st_mode);
    // No temporary file is left behind.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("test.ini")});
}

void TestProfileFile::encodingLineByLine_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QByteArray>("written");
    // The Latin-1 byte FC reads as ü, and any rewrite stores the line in UTF-8 as C3 BC.
    QTest::newRow("Latin-1 file") << QByteArray("[A]\nname=M\xFCller\n") << "name"
                                  << "Müller" << QByteArray("[A]\nname=M\xC3\xBCller\nx=1\n");
    // One line in a single-byte code page must not turn the UTF-8 lines into mojibake.
    const QByteArray mixed = "[A]\nz=Zo\xC3\xAB \xC3\x84rger\nname=M\xFCller\n";
    const QByteArray mixedWritten = "[A]\nz=Zo\xC3\xAB \xC3\x84rger\nname=M\xC3\xBCller\nx=1\n";
    QTest::newRow("UTF-8 line beside a Latin-1 line") << mixed << "z"
                                                      << "Zoë Ärger" << mixedWritten;
    QTest::newRow("Latin-1 line beside UTF-8 lines") << mixed << "name"
                                                     << "Müller" << mixedWritten;
    // The line ends after the lead byte C3, which cannot be UTF-8, so that line reads as Latin-1
    // giving abÃ and is rewritten as C3 83; the u line stays UTF-8.
    QTest::newRow("UTF-8 cut off at the line end")
        << QByteArray("[A]\r\nz=ab\xC3\r\nu=\xC3\xA4\r\n") << "z"
        << "abÃ" << QByteArray("[A]\r\nz=ab\xC3\x83\r\nu=\xC3\xA4\r\nx=1\r\n");
    // Only the file's own byte order mark is skipped; one starting a later line is kept.
    QTest::newRow("byte order marks") << QByteArray("\xEF\xBB\xBF[A]\nz=1\n\xEF\xBB\xBF\n") << "z"
                                      << "1" << QByteArray("[A]\nz=1\n\xEF\xBB\xBF\nx=1\n");
    // Section names are converted too: [Müller] is rewritten in UTF-8 and does not disturb reading
    // section A.
    QTest::newRow("section name in Latin-1")
        << QByteArray("[M\xFCller]\nk=v\n[A]\nz=\xC3\xA4\n") << "z"
        << "ä" << QByteArray("[M\xC3\xBCller]\nk=v\n[A]\nz=\xC3\xA4\nx=1\n");
    // A long file is decoded a piece at a time: lines far in must be read as near the start.
    for (const QByteArray& eol : {QByteArray("\n"), QByteArray("\r\n")}) {
        QByteArray lines;
        // With LF the 3000 lines take 31,890 bytes: 10,890 digits plus 7 other bytes each; CR LF
        // adds 3,000 more, placing the Latin-1 line past 30 KB.
        for (int i = 0; i < 3000; ++i)
            lines += "k" + QByteArray::number(i) + "=Zo\xC3\xAB" + eol;
        const QByteArray head = "[A]" + eol + lines;
        const QByteArray tail = "z=\xC3\xA4" + eol + lines;
        const QByteArray name = eol == "\n" ? "a long file" : "a long CR LF file";
        QTest::newRow(name + ", a Latin-1 line far in")
            << head +
                   "name=M\xFC"
                   "ller" +
                   eol + tail
            << "name"
            << "Müller" << head + "name=M\xC3\xBCller" + eol + tail + "x=1" + eol;
        // The UTF-8 line z far after the Latin-1 one must still decode as UTF-8.
        QTest::newRow(name + ", a UTF-8 line after a Latin-1 one")
            << head +
                   "name=M\xFC"
                   "ller" +
                   eol + tail
            << "z"
            << "ä" << head + "name=M\xC3\xBCller" + eol + tail + "x=1" + eol;
    }
}

void TestProfileFile::encodingLineByLine()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QFETCH(QByteArray, written);
    setContents(file);
    const QString a = QStringLiteral("A");
    // Size 30 fits every expected value, so no row is cut.
    QCOMPARE(GetPrivateProfileString(a, key, {}, 30, m_file), expected);
    QVERIFY(WritePrivateProfileString(a, QStringLiteral("x"), QStringLiteral("1"), m_file));
    QCOMPARE(contents(), written);
    // Reading again after the rewrite checks that the converted bytes decode to the same text.
    QCOMPARE(GetPrivateProfileString(a, key, {}, 30, m_file), expected);
}

void TestProfileFile::lineEnds_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("written");
    // The new key lands after A's last key and before [B], with the file's own line ends.
    QTest::newRow("LF") << QByteArray("[A]\nk=v\n[B]\n") << QByteArray("[A]\nk=v\nx=1\n[B]\n");
    QTest::newRow("CR LF") << QByteArray("[A]\r\nk=v\r\n[B]\r\n")
                           << QByteArray("[A]\r\nk=v\r\nx=1\r\n[B]\r\n");
    QTest::newRow("CR only") << QByteArray("[A]\rk=v\r[B]\r") << QByteArray("[A]\rk=v\rx=1\r[B]\r");
    // An unterminated last line gets the file's CR before the new key is appended.
    QTest::newRow("CR only, last line open")
        << QByteArray("[A]\rk=v") << QByteArray("[A]\rk=v\rx=1\r");
    // The first line end sets the style; every other one still ends its line.
    QTest::newRow("lone CRs in an LF file")
        << QByteArray("[A]\nnoise\r\r\nk=v\r[B]\n") << QByteArray("[A]\nnoise\n\nk=v\nx=1\n[B]\n");
    // The first end is a CR, so the LF lines are rewritten with CR.
    QTest::newRow("LF lines in a CR file")
        << QByteArray("[A]\rk=v\n[B]\n") << QByteArray("[A]\rk=v\rx=1\r[B]\r");
}

void TestProfileFile::lineEnds()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, written);
    setContents(file);
    const QString a = QStringLiteral("A");
    // Reading the key and the key list first shows every style splits the lines before anything is
    // written.
    QCOMPARE(GetPrivateProfileString(a, QStringLiteral("k"), {}, 30, m_file), QStringLiteral("v"));
    QCOMPARE(GetPrivateProfileKeyNames(a, m_file), QStringList{QStringLiteral("k")});
    QVERIFY(WritePrivateProfileString(a, QStringLiteral("x"), QStringLiteral("1"), m_file));
    QCOMPARE(contents(), written);
    // Writing the same value again leaves the bytes unchanged.
    QVERIFY(WritePrivateProfileString(a, QStringLiteral("x"), QStringLiteral("1"), m_file));
    QCOMPARE(contents(), written);
}

void TestProfileFile::valuesComeBackAsWritten_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("non-ASCII") << "Zoë Ärger 日本 😀";
    QTest::newRow("INI and CSV characters") << "a=b;c#d [x] \"q\"";
    QTest::newRow("inner blanks and tabs") << "a \t b";
    QTest::newRow("control characters") << "\x01\x1b[0m\x7f";
    // Built with an explicit length of 3, so the NUL stays inside the value.
    QTest::newRow("NUL") << QString::fromUtf8("a\0b", 3);
    // Bytes A0, FC and FF give a no-break space, ü and ÿ.
    QTest::newRow("Latin-1 range") << QString::fromLatin1("\xA0\xFC\xFF");
}

void TestProfileFile::valuesComeBackAsWritten()
{
    // Any text without a line break is a value; it reads back from the file as it was set,
    // also after another writer's change of the same line.
    QFETCH(QString, value);
    const QString a = QStringLiteral("A");
    const QString k = QStringLiteral("k");
    QVERIFY(WritePrivateProfileString(a, k, QStringLiteral("old"), m_file));
    QVERIFY(WritePrivateProfileString(a, k, value, m_file));
    const QString copy = m_dir.filePath(QStringLiteral("copy.ini"));
    QFile::remove(copy);
    // Reading the copy reads its bytes from disk, so a cached parse of m_file cannot supply the
    // answer.
    QVERIFY(QFile::copy(m_file, copy)); // read from disk, not from the cached parse
    QCOMPARE(GetPrivateProfileString(a, k, {}, 100, copy), value);
    // A rewrite of the copy for another key must carry the k line through unchanged.
    QVERIFY(WritePrivateProfileString(a, QStringLiteral("j"), QStringLiteral("1"), copy));
    QCOMPARE(GetPrivateProfileString(a, k, {}, 100, copy), value);
}

void TestProfileFile::handLayoutKept()
{
    // Lines that read as they would be written keep no text of their own; every other line
    // is written back exactly as it stands.
    const QByteArray hand = "; callers\n[ A ]\n  k =  1  \nk2=2\n\nplain line\n=no key\n"
                            "e=\n[B] ; note\nk=1\n[b]\nk=9\n[C]\n";
    setContents(hand);
    QCOMPARE(GetPrivateProfileString(QStringLiteral("a"), QStringLiteral("K"), {}, 9, m_file),
             QStringLiteral("1"));
    // "[B] ; note" is section B, and its first occurrence wins over the later [b], so k reads 1,
    // not 9.
    QCOMPARE(GetPrivateProfileString(QStringLiteral("b"), QStringLiteral("k"), {}, 9, m_file),
             QStringLiteral("1"));
    QVERIFY(WritePrivateProfileString(QStringLiteral("C"), QStringLiteral("n"), QStringLiteral("3"),
                                      m_file));
    // n joins the last section C at the file's end; every other byte stays as it was.
    QCOMPARE(contents(), hand + "n=3\n");
    QVERIFY(WritePrivateProfileString(QStringLiteral("a"), QStringLiteral("k2"),
                                      QStringLiteral("5"), m_file));
    QCOMPARE(contents(), QByteArray("; callers\n[ A ]\n  k =  1  \nk2=5\n\nplain line\n"
                                    "=no key\ne=\n[B] ; note\nk=1\n[b]\nk=9\n[C]\nn=3\n"));
}

void TestProfileFile::oneVersionWhileUnchanged()
{
    // Readers keep what they derive from a version for as long as they get it back: it must
    // come back while the file is unchanged and never once another version is on disk.
    setContents("[A]\nk=1\n");
    const ProfileRead first = readProfileFile(m_file);
    // A file read from disk gets a version that tests true, and reading again while unchanged
    // returns the same version and stamp.
    QVERIFY(first.version);
    QCOMPARE(readProfileFile(m_file).version, first.version);
    QCOMPARE(readProfileFile(m_file).stamp, first.stamp);

    replaceContents("[A]\nk=2\n");
    const ProfileRead replaced = readProfileFile(m_file);
    // The rename gives the path a new file, so the version must differ.
    QVERIFY(replaced.version && replaced.version != first.version);
    QCOMPARE(*replaced.document->value(QStringLiteral("A"), QStringLiteral("k")),
             QStringLiteral("2"));
    // A write of this process is a new version too.
    QVERIFY(WritePrivateProfileString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("3"),
                                      m_file));
    const ProfileRead written = readProfileFile(m_file);
    QVERIFY(written.version && written.version != replaced.version);
    QCOMPARE(*written.document->value(QStringLiteral("A"), QStringLiteral("k")),
             QStringLiteral("3"));
    // A batch's copy changes with every write: it is no version to keep anything for.
    {
        TProfileBatch batch(m_file);
        QVERIFY(WritePrivateProfileString(QStringLiteral("A"), QStringLiteral("k"),
                                          QStringLiteral("4"), m_file));
        const ProfileRead copy = readProfileFile(m_file);
        // A read inside a batch returns the batch's copy with no version.
        QVERIFY(!copy.version);
        QCOMPARE(*copy.document->value(QStringLiteral("A"), QStringLiteral("k")),
                 QStringLiteral("4"));
    }
    // The batch was not committed, so the disk version from before it comes back.
    QCOMPARE(readProfileFile(m_file).version, written.version);
    // Missing and unreadable files read as empty, told apart by readable.
    QFile::remove(m_file);
    const ProfileRead missing = readProfileFile(m_file);
    // A missing file is readable, has a stamp that says it does not exist, and gives an empty
    // document.
    QVERIFY(missing.readable && !missing.stamp.exists);
    QVERIFY(!missing.document->hasSection(QStringLiteral("A")));
    QVERIFY(QDir().mkdir(m_file));
    // A folder at the path exists but cannot be read as a file, so readable is false while
    // stamp.exists is true.
    const ProfileRead folder = readProfileFile(m_file);
    QVERIFY(!folder.readable && folder.stamp.exists);
    QVERIFY(QDir().rmdir(m_file));
}

QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profilefile.moc"
