// The parts of the contacts sync that stand on their own: reading WebDAV multistatus
// answers whatever prefixes the server uses, the pinned fingerprint's forms, the back-off,
// and a failure that is logged once for each kind however often it comes.
#include "carddav/ContactSync.h"
#include "carddav/ContactsSyncer.h"
#include "carddav/DavMultistatus.h"
#include "settings/Settings.h"
#include "settings/SettingsFiles.h"

#include "FreePort.h"
#include "LogLines.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Each slot tests one piece without a server. failureLoggedOncePerKind reaches only a port where
// nothing listens.
class tst_carddav : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void multistatus_data();
    void multistatus();
    void fingerprint_data();
    void fingerprint();
    void backoff();
    void failureLoggedOncePerKind();
    void passwordInOwnFileOnly();
};

void tst_carddav::multistatus_data()
{
    QTest::addColumn<QByteArray>("xml");
    // An empty error makes the row expect a successful parse with exactly one response.
    QTest::addColumn<QString>("error"); // a part of the error; empty: none
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("etag");
    QTest::addColumn<bool>("addressBook");
    QTest::addColumn<int>("status");
    // multistatus compares this with the first non-empty of home set, principal, sync token and
    // address data, in that order.
    QTest::addColumn<QString>("other"); // home set, principal, sync-token or address data

    // The DAV: namespace is bound to the prefix x here. An addressbook element in the CardDAV
    // namespace inside resourcetype sets addressBook.
    QTest::newRow("own prefixes")
        << QByteArray(
               "<x:multistatus xmlns:x=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
               "<x:response><x:href>/b/</x:href><x:propstat><x:prop><x:getetag>\"1\"</x:getetag>"
               "<x:resourcetype><x:collection/><c:addressbook/></x:resourcetype></x:prop>"
               "<x:status>HTTP/1.1 200 OK</x:status></x:propstat></x:response></x:multistatus>")
        << ""
        << "/b/"
        << "\"1\"" << true << 0 << "";
    // The href nested in the home set must not replace the response's own href "/anna/".
    QTest::newRow("default namespace, home set")
        << QByteArray(
               "<multistatus xmlns=\"DAV:\" xmlns:CR=\"urn:ietf:params:xml:ns:carddav\"><response>"
               "<href>/anna/</href><propstat><prop><CR:addressbook-home-set><href>/anna/home/</"
               "href>"
               "</CR:addressbook-home-set></prop><status>HTTP/1.1 200 OK</status></propstat>"
               "</response></multistatus>")
        << ""
        << "/anna/"
        << "" << false << 0 << "/anna/home/";
    // This response has no status element at all, and its principal is still read.
    QTest::newRow("principal")
        << QByteArray(
               "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/</d:href><d:propstat><d:prop>"
               "<d:current-user-principal><d:href>/p/anna/</d:href></d:current-user-principal>"
               "</d:prop></d:propstat></d:response></d:multistatus>")
        << ""
        << "/"
        << "" << false << 0 << "/p/anna/";
    // A propstat with a 404 status contributes nothing, neither its etag nor its home set. status
    // stays 0 because the response itself carries no status.
    QTest::newRow("404 propstat ignored")
        << QByteArray(
               "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
               "<d:response><d:href>/b/</d:href><d:propstat><d:prop><c:addressbook-home-set/>"
               "<d:getetag>\"x\"</d:getetag></d:prop><d:status>HTTP/1.1 404 Not Found</d:status>"
               "</d:propstat></d:response></d:multistatus>")
        << ""
        << "/b/"
        << "" << false << 0 << "";
    // The status sits directly on the response, so it is reported as 404. The sync token belongs
    // to the multistatus, not to the response.
    QTest::newRow("member gone, sync-token")
        << QByteArray(
               "<multistatus xmlns=\"DAV:\"><response><href>/b/gone.vcf</href>"
               "<status>HTTP/1.1 404 Not Found</status></response><sync-token>tok-2</sync-token>"
               "</multistatus>")
        << ""
        << "/b/gone.vcf"
        << "" << false << 404 << "tok-2";
    QTest::newRow("address data, escaped")
        << QByteArray(
               "<d:multistatus xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\">"
               "<d:response><d:href>/b/1.vcf</d:href><d:propstat><d:prop><d:getetag>\"e\"</"
               "d:getetag>"
               "<card:address-data>BEGIN:VCARD\r\nFN:A &amp; B\r\nEND:VCARD\r\n</card:address-data>"
               "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
               "</d:multistatus>")
        << ""
        << "/b/1.vcf"
        << "\"e\"" << false << 0
        << "BEGIN:VCARD\nFN:A & B\nEND:VCARD\n"; // XML reads line ends as LF
    // An element named addressbook counts only in the CardDAV namespace.
    QTest::newRow("addressbook of another namespace")
        << QByteArray(
               "<d:multistatus xmlns:d=\"DAV:\" "
               "xmlns:o=\"urn:other\"><d:response><d:href>/b/</d:href>"
               "<d:propstat><d:prop><d:resourcetype><o:addressbook/></d:resourcetype></d:prop>"
               "</d:propstat></d:response></d:multistatus>")
        << ""
        << "/b/"
        << "" << false << 0 << "";
    // A multistatus element outside the DAV: namespace is not accepted.
    QTest::newRow("multistatus of another namespace")
        << QByteArray("<multistatus xmlns=\"urn:other\"><response/></multistatus>")
        << "no WebDAV multistatus"
        << ""
        << "" << false << 0 << "";
    // XML cut off mid-element and an empty body both fail as unreadable XML, not as a wrong
    // document.
    QTest::newRow("cut off") << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:hr")
                             << "XML cannot be read"
                             << ""
                             << "" << false << 0 << "";
    QTest::newRow("an HTML page") << QByteArray("<html><body>Login</body></html>")
                                  << "no WebDAV multistatus"
                                  << ""
                                  << "" << false << 0 << "";
    QTest::newRow("empty") << QByteArray() << "XML cannot be read"
                           << ""
                           << "" << false << 0 << "";
}

void tst_carddav::multistatus()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, error);
    QFETCH(QString, href);
    QFETCH(QString, etag);
    QFETCH(bool, addressBook);
    QFETCH(int, status);
    QFETCH(QString, other);
    // On an error, only a substring of the message is checked and the responses are not looked at.
    const DavMultistatus ms = DavMultistatus::parse(xml);
    if (!error.isEmpty()) {
        QVERIFY2(ms.error.contains(error), qPrintable(ms.error));
        return;
    }
    QVERIFY2(ms.error.isEmpty(), qPrintable(ms.error));
    QCOMPARE(ms.responses.size(), 1);
    const DavResource& r = ms.responses.first();
    QCOMPARE(r.href, href);
    QCOMPARE(r.etag, etag);
    QCOMPARE(r.addressBook, addressBook);
    QCOMPARE(r.status, status);
    const QString found = !r.home.isEmpty()         ? r.home
                          : !r.principal.isEmpty()  ? r.principal
                          : !ms.syncToken.isEmpty() ? ms.syncToken
                                                    : QString::fromUtf8(r.addressData);
    QCOMPARE(found, other);
}

void tst_carddav::fingerprint_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("normal");
    // 64 hex digits are the length of a SHA-256 fingerprint. The normal form is lowercase hex
    // without separators.
    const QByteArray hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    QString colons;
    // Builds the colon form of uppercase pairs, for example "01:23:45:…", 32 pairs in all.
    for (int i = 0; i < hex.size(); i += 2)
        colons +=
            (i ? QStringLiteral(":") : QString()) + QString::fromLatin1(hex.mid(i, 2)).toUpper();
    QTest::newRow("openssl's form") << colons << hex;
    QTest::newRow("plain hex") << QString::fromLatin1(hex) << hex;
    QTest::newRow("sha256: prefix") << QStringLiteral("sha256:") + QString::fromLatin1(hex) << hex;
    // 40 digits, a SHA-1 length, and a non-hex last digit are both rejected with an empty result.
    QTest::newRow("SHA-1 length") << QString::fromLatin1(hex.left(40)) << QByteArray();
    QTest::newRow("not hex") << QString::fromLatin1(hex.left(63)) + QLatin1Char('g')
                             << QByteArray();
    QTest::newRow("empty") << QString() << QByteArray();
}

void tst_carddav::fingerprint()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, normal);
    QCOMPARE(DavClient::normalFingerprint(text), normal);
}

void tst_carddav::backoff()
{
    // The delay doubles from one minute with each failure and is capped at an hour. Six failures
    // give 32 minutes, seven would give 64 and so get 60, and 100 failures still get 60.
    constexpr int minute = 60 * 1000;
    const QList<std::pair<int, int>> cases{{1, minute},      {2, 2 * minute},  {3, 4 * minute},
                                           {6, 32 * minute}, {7, 60 * minute}, {100, 60 * minute}};
    for (const auto& [failures, ms] : cases)
        QCOMPARE(ContactsSyncer::backoffMs(failures), ms);
}

void tst_carddav::failureLoggedOncePerKind()
{
    // Nothing listens on the port: every try fails the same way at once.
    const QString down = QStringLiteral("http://127.0.0.1:%1/").arg(freePort());
    QVERIFY(Settings::write(Setting::ContactsURL, down));
    ContactsSyncer syncer;
    QSignalSpy finished(&syncer, &ContactsSyncer::finished);
    // One sync at a time: while one runs, a second syncNow returns false. Each try must end in a
    // finished signal whose result is not ok.
    const auto syncOnce = [&] {
        const qsizetype before = finished.size();
        QVERIFY(syncer.syncNow());
        QVERIFY(!syncer.syncNow()); // one at a time
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), before + 1, 60000);
        QCOMPARE(finished.last().at(0).value<ContactSyncResult>().ok(), false);
    };
    // Counts the log lines that report a failed sync.
    const auto failures = [] {
        return LogLines().filter(QStringLiteral("Contacts sync failed")).size();
    };
    syncOnce();
    syncOnce();
    syncOnce();
    QCOMPARE(failures(), 1);
    // The one logged failure names the URL that failed.
    QVERIFY(LogLines().last().contains(down));
    // Another kind of failure is news again.
    QVERIFY(Settings::write(Setting::ContactsURL, QStringLiteral("ftp://127.0.0.1/")));
    syncOnce();
    syncOnce();
    // The ftp URL's failure is a new kind, so two tries add exactly one line.
    QCOMPARE(failures(), 2);
}

void tst_carddav::passwordInOwnFileOnly()
{
    // The XDG pair, as a desktop program without $RINGTELL_SETTINGS has it; the machine's
    // file is writable here (root), and still the password stays out of it.
    QTemporaryDir dir;
    // RINGTELL_SETTINGS is saved and unset so that the settings use the XDG pair inside the
    // temporary folder. The scope guard puts it back when the test ends.
    const QByteArray single = qgetenv("RINGTELL_SETTINGS");
    qunsetenv("RINGTELL_SETTINGS");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dir.filePath(QStringLiteral("etc"))));
    const auto restore = qScopeGuard([&] { qputenv("RINGTELL_SETTINGS", single); });
    // The URL is written before the password, and the check below expects to find it in the
    // machine's file.
    QVERIFY(Settings::write(Setting::ContactsURL, QStringLiteral("https://dav.example.org/")));
    const QString machine = SettingsFiles::machineFile();

    // storePassword returns an empty string on success, which both calls here expect.
    QCOMPARE(ContactSyncSettings::storePassword(QStringLiteral("pa55;word=x")), QString());
    const QString own = SettingsFiles::userFile();
    QCOMPARE(ContactSyncSettings::passwordFile(), own);
    // The file holding the password may be read and written only by its owner. The user bits are
    // set as well because the owner is the current user.
    QCOMPARE(QFile(own).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadUser | QFileDevice::WriteUser);
    // The machine's file holds the URL but no part of the password.
    QFile m(machine);
    QVERIFY(m.open(QIODevice::ReadOnly));
    const QByteArray machineText = m.readAll();
    QVERIFY(machineText.contains("ContactsURL"));
    QVERIFY(!machineText.contains("pa55"));
    // The password reads back unchanged, with its ';' and '=' intact.
    QCOMPARE(Settings::text(Setting::ContactsPassword), QStringLiteral("pa55;word=x"));
    // Stored again, the file stays its owner's alone.
    QCOMPARE(ContactSyncSettings::storePassword(QStringLiteral("other")), QString());
    QVERIFY(!(QFile(own).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
    QCOMPARE(Settings::text(Setting::ContactsPassword), QStringLiteral("other"));
}

QTEST_GUILESS_MAIN(tst_carddav)
#include "tst_carddav.moc"
