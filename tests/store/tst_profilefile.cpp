#include "store/ProfileFile.h"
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
    void oldFileKeepsItsBytes();
    void strayCarriageReturnsSurviveWrites();

private:
    QByteArray contents() const;
    void setContents(const QByteArray& bytes) const;
    QTemporaryDir m_dir;
    QString m_file;
};

void TestProfileFile::init()
{
    m_file = m_dir.filePath(QStringLiteral("test.ini"));
    QFile::remove(m_file);
}

QByteArray TestProfileFile::contents() const
{
    QFile f(m_file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestProfileFile::setContents(const QByteArray& bytes) const
{
    QFile f(m_file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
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
    QTest::newRow("cut to size - 1") << "Sec"
                                     << "Name" << 4 << "val";
    QTest::newRow("cut never splits a character") << "Sec"
                                                  << "Umlaut" << 3 << "Ä😀";
    QTest::newRow("absent key gives default") << "Sec"
                                              << "Missing" << 100 << "dflt";
    QTest::newRow("absent section gives default") << "None"
                                                  << "Name" << 100 << "dflt";
    QTest::newRow("first duplicate wins") << "Sec"
                                          << "Dup" << 100 << "first";
    QTest::newRow("CR LF and blanks") << "Other"
                                      << "k" << 100 << "v";
    QTest::newRow("size 0") << "Sec"
                            << "Name" << 0 << "";
}

void TestProfileFile::reading()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(int, size);
    QFETCH(QString, expected);
    setContents("\xEF\xBB\xBF; comment\n[Sec]\n  Name =   value x\t\nUmlaut=Ä😀x\nDup=first\n"
                "dup=second\n\n[ Other ]\r\nk = v \r\n");
    QCOMPARE(GetPrivateProfileString(section, key, QStringLiteral("dflt"), size, m_file), expected);
}

void TestProfileFile::keyListInFileOrder()
{
    setContents("[S]\nzeta=1\nAlpha=2\nno pair line\nmid=3\n[T]\nx=1\n");
    QCOMPARE(GetPrivateProfileKeyNames(QStringLiteral("s"), m_file),
             QStringList({QStringLiteral("zeta"), QStringLiteral("Alpha"), QStringLiteral("mid")}));
    QCOMPARE(GetPrivateProfileInt(QStringLiteral("S"), QStringLiteral("mid"), 7, m_file), 3);
    QCOMPARE(GetPrivateProfileInt(QStringLiteral("S"), QStringLiteral("none"), 7, m_file), 7);
    setContents("[S]\nneg=-42x\nword=abc\nhuge=99999999999\n");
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
    QVERIFY(WritePrivateProfileString(QStringLiteral("a"), QStringLiteral("k2"),
                                      QStringLiteral("v2"), m_file));
    QVERIFY(WritePrivateProfileString(QStringLiteral("A"), QStringLiteral("K1"),
                                      QStringLiteral("new"), m_file));
    QCOMPARE(contents(), QByteArray("[A]\nk1=new\nk2=v2\n[B]\nk=x\n"));
    // A CR LF file keeps its line ends and its blank line between sections.
    setContents("[A]\r\nk=1\r\n\r\n[B]\r\n");
    QVERIFY(WritePrivateProfileString(QStringLiteral("A"), QStringLiteral("j"), QStringLiteral("2"),
                                      m_file));
    QCOMPARE(contents(), QByteArray("[A]\r\nk=1\r\nj=2\r\n\r\n[B]\r\n"));
}

void TestProfileFile::deleteKeyAndSection()
{
    setContents("[A]\nk=1\nj=2\n[B]\nx=1\n[C]\ny=1\n");
    QVERIFY(
        WritePrivateProfileString(QStringLiteral("a"), QStringLiteral("K"), std::nullopt, m_file));
    QVERIFY(WritePrivateProfileString(QStringLiteral("b"), std::nullopt, std::nullopt, m_file));
    QCOMPARE(contents(), QByteArray("[A]\nj=2\n[C]\ny=1\n"));
    // Deleting what is not there writes nothing and creates no file.
    const QString other = m_dir.filePath(QStringLiteral("none.ini"));
    QVERIFY(
        WritePrivateProfileString(QStringLiteral("a"), QStringLiteral("k"), std::nullopt, other));
    QVERIFY(!QFile::exists(other));
}

void TestProfileFile::unstorableNamesRefusedFileUntouched()
{
    setContents("[A]\nk=1\n");
    const QString s = QStringLiteral("A");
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
    QCOMPARE(GetPrivateProfileString(QStringLiteral("A"), QStringLiteral("k"), {}, 9, m_file),
             QStringLiteral("1"));
    // Same size, replaced by another program: the cached parse must not be used.
    const QString other = m_dir.filePath(QStringLiteral("other"));
    QFile f(other);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[A]\nk=2\n");
    f.close();
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(m_file).constData()) ==
            0);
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
    QCOMPARE(::stat(QFile::encodeName(m_file).constData(), &before), 0);
    {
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
    QCOMPARE(GetPrivateProfileString(QStringLiteral("B"), QStringLiteral("j"), {}, 9, m_file),
             QString());
    {
        TProfileBatch batch(m_file);
        WritePrivateProfileString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("2"),
                                  m_file);
        WritePrivateProfileString(QStringLiteral("B"), QStringLiteral("j"), QStringLiteral("3"),
                                  m_file);
        QVERIFY(batch.commit());
    }
    QCOMPARE(contents(), QByteArray("[A]\nk=2\n[B]\nj=3\n"));
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(m_file).constData(), &after), 0);
    QVERIFY(after.st_ino != before.st_ino); // replaced, not rewritten in place
    QCOMPARE(after.st_mode, before.st_mode);
    // No temporary file is left behind.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("test.ini")});
}

void TestProfileFile::oldFileKeepsItsBytes()
{
    // A file from a single-byte code page is not UTF-8; its bytes must survive a write.
    setContents("[A]\nname=M\xFCller\n");
    QCOMPARE(GetPrivateProfileString(QStringLiteral("A"), QStringLiteral("name"), {}, 30, m_file),
             QStringLiteral("Müller"));
    QVERIFY(WritePrivateProfileString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("1"),
                                      m_file));
    QCOMPARE(contents(), QByteArray("[A]\nname=M\xC3\xBCller\nx=1\n"));
}

void TestProfileFile::strayCarriageReturnsSurviveWrites()
{
    // Lines the program does not understand are kept to the byte, CRs inside an LF file
    // included, however often the file is written.
    setContents("[A]\nnoise\r\r\nk=v\n");
    for (const char* value : {"1", "2"}) {
        QVERIFY(WritePrivateProfileString(QStringLiteral("A"), QStringLiteral("x"),
                                          QString::fromLatin1(value), m_file));
        QCOMPARE(contents(), QByteArray("[A]\nnoise\r\r\nk=v\nx=") + value + "\n");
    }
    QCOMPARE(GetPrivateProfileString(QStringLiteral("A"), QStringLiteral("k"), {}, 30, m_file),
             QStringLiteral("v"));
}

QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profilefile.moc"
