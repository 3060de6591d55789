// The web page's settings as the daemon reads them at start, from a settings file
// written by hand: the port's three readings (off, a port, a text that is none, which the
// page reports as written), the address and the request limit with their defaults.
#include "settings/Settings.h"
#include "web/TWebSettings.h"

#include <QFile>
#include <QtTest>

// Each row of the table rewrites the settings file with exactly its bytes and checks every field
// that TWebSettings::Read returns.
class TestWebSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readFromFile_data();
    void readFromFile();
};

void TestWebSettings::readFromFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("port"); // 0: off, -1: no port
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("password");

    const QString local = QStringLiteral("127.0.0.1");
    const QString off = QStringLiteral("0");
    // An empty byte array truncates the file to nothing, so this row checks the defaults with no
    // settings group at all.
    QTest::newRow("nothing stored") << QByteArray() << 0 << off << local << 600 << QString();
    // Group and keys are written in three different cases to check that names match regardless of
    // case.
    QTest::newRow("a port, names in any case")
        << QByteArray("[settings]\nwebport=8080\nWEBADDRESS=0.0.0.0\nWebRequestLimit=5\n") << 8080
        << QStringLiteral("8080") << QStringLiteral("0.0.0.0") << 5 << QString();
    QTest::newRow("zero is off") << QByteArray("[Settings]\nWebPort=0\n") << 0 << off << local
                                 << 600 << QString();
    // Quotes and surrounding blanks are stripped from both values, so " 8080 " gives port 8080
    // with text "8080".
    QTest::newRow("blanks around, in quotes")
        << QByteArray("[Settings]\nWebPort=\" 8080 \"\nWebAddress=\" ::1 \"\n") << 8080
        << QStringLiteral("8080") << QStringLiteral("::1") << 600 << QString();
    // A port that is not a number gives -1 but keeps the text as written.
    QTest::newRow("letters") << QByteArray("[Settings]\nWebPort=http\n") << -1
                             << QStringLiteral("http") << local << 600 << QString();
    // 65536 is one past the largest 16-bit port, so it is read like letters: -1, text kept.
    QTest::newRow("above 65535") << QByteArray("[Settings]\nWebPort=65536\n") << -1
                                 << QStringLiteral("65536") << local << 600 << QString();
    // A limit of 0 falls back to 600 rather than being taken as no limit.
    QTest::newRow("limit below 1 is the default")
        << QByteArray("[Settings]\nWebRequestLimit=0\n") << 0 << off << local << 600 << QString();
    QTest::newRow("limit no number is the default")
        << QByteArray("[Settings]\nWebRequestLimit=many\n") << 0 << off << local << 600
        << QString();
    // The digest holds $, =, ; and trailing =, and must come back unchanged.
    QTest::newRow("password digest as written")
        << QByteArray("[Settings]\nWebPassword=pbkdf2-sha256$100000$c2FsdA==$ZGlnZXN0;=\n") << 0
        << off << local << 600 << QStringLiteral("pbkdf2-sha256$100000$c2FsdA==$ZGlnZXN0;=");
}

void TestWebSettings::readFromFile()
{
    QFETCH(QByteArray, file);
    QFETCH(int, port);
    QFETCH(QString, portText);
    QFETCH(QString, address);
    QFETCH(int, limit);
    QFETCH(QString, password);

    // The same path Read consults; Truncate drops whatever the previous row wrote.
    QFile f(SettingsFilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(file);
    f.close();

    // Read runs only after close, so the row's bytes are on disk when the file is parsed.
    const TWebSettings s = TWebSettings::Read();
    QCOMPARE(s.Port, port);
    QCOMPARE(s.PortText, portText);
    QCOMPARE(s.Address, address);
    QCOMPARE(s.RequestLimit, limit);
    QCOMPARE(s.PasswordDigest, password);
}

QTEST_GUILESS_MAIN(TestWebSettings)
#include "tst_websettings.moc"
