// Record > Sync contacts now in the desktop program, against a real Radicale on loopback:
// the callers arrive in the window's list and the result is told as a balloon; without an
// address book set up, the person is told where to set one.
#include "FreePort.h"
#include "carddav/ContactSync.h"
#include "carddav/widgets/ContactsServerDialog.h"
#include "common/Rt_common.h"
#include "controls/widgets/TMessageBox.h"
#include "core/TRingtellForm.h"
#include "core/widgets/TRingtellWindow.h"
#include "settings/Settings.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Each test builds its own form and window through start(), while one Radicale server, started in
// initTestCase and killed in cleanupTestCase, serves all of them from a temporary folder.
class tst_syncmenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void syncNowFillsTheList();
    void syncNowWithoutAddressBook();
    void serverDialogStores();

private:
    void start();
    QAction* action(const char* name) const;
    bool curl(const QStringList& args);

    // Holds the users file, the server config and the storage folder; the server must be gone
    // before this folder is removed with the test object.
    QTemporaryDir m_server;
    QProcess m_radicale;
    quint16 m_port = 0;
    // The window is built with a pointer to this form, so cleanup resets the window first.
    std::unique_ptr<TRingtellForm> m_form;
    std::unique_ptr<TRingtellWindow> m_window;
};

// Runs curl as anna with -f, so an HTTP error status gives a non-zero exit, and -o /dev/null, so
// the body is dropped; true only for a normal exit with code 0 within 60 seconds.
bool tst_syncmenu::curl(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("curl"),
            QStringList{QStringLiteral("-sf"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                        QStringLiteral("-u"), QStringLiteral("anna:secret")} +
                args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void tst_syncmenu::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("radicale")).isEmpty())
        QSKIP("radicale is not installed");
    m_port = freePort();
    QFile users(m_server.filePath(QStringLiteral("users")));
    QVERIFY(users.open(QIODevice::WriteOnly));
    users.write("anna:secret\n");
    users.close();
    QFile config(m_server.filePath(QStringLiteral("config")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // Plain-text htpasswd with the one user written above, storage inside the temporary folder and
    // owner_only rights; the chosen port goes into hosts so the server listens where every URL in
    // these tests points.
    config.write(QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n[auth]\ntype = htpasswd\n"
                                "htpasswd_filename = %2\nhtpasswd_encryption = plain\n"
                                "[storage]\nfilesystem_folder = %3\n[rights]\ntype = owner_only\n"
                                "[logging]\nlevel = info\n")
                     .arg(m_port)
                     .arg(users.fileName(), m_server.filePath(QStringLiteral("storage")))
                     .toUtf8());
    config.close();
    // Merged channels, so the ready line is seen whether the server prints it on standard output
    // or standard error.
    m_radicale.setProcessChannelMode(QProcess::MergedChannels);
    m_radicale.start(QStringLiteral("radicale"), {QStringLiteral("--config"), config.fileName()});
    QVERIFY(m_radicale.waitForStarted());
    QByteArray said;
    // Reads until the ready text shows up or 60 seconds pass without output; on failure everything
    // the server printed goes into the message.
    while (!said.contains("Radicale server ready") && m_radicale.waitForReadyRead(60000))
        said += m_radicale.readAll();
    QVERIFY2(said.contains("Radicale server ready"), said.constData());
    // A whole book in one request: the collection is made with it.
    QVERIFY(curl({QStringLiteral("-X"), QStringLiteral("PUT"), QStringLiteral("-H"),
                  QStringLiteral("Content-Type: text/vcard"), QStringLiteral("--data-binary"),
                  QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:sam\r\nFN:Sync Sam\r\n"
                                 "TEL:0305550\r\nEND:VCARD\r\n"),
                  QStringLiteral("http://127.0.0.1:%1/anna/book/").arg(m_port)}));
}

void tst_syncmenu::cleanupTestCase()
{
    // Killed, then waited for, so the process is reaped before the temporary folder goes away.
    m_radicale.kill();
    m_radicale.waitForFinished();
}

void tst_syncmenu::init()
{
    // Every test starts from an empty app folder and no settings file, with only language.csv
    // copied back from the source tree; AppFolder() is used as a prefix here, so it ends in a
    // separator.
    for (const QString& f : QDir(AppFolder()).entryList(QDir::Files))
        QFile::remove(AppFolder() + f);
    QFile::remove(SettingsFilePath());
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"),
                        AppFolder() + QStringLiteral("language.csv")));
    qputenv("RINGTELL_LINES", "");
    // Only when asked, so that the start-up's own sync does not come first.
    QVERIFY(Settings::write(Setting::ContactsInterval, 0));
    // The answer and the last recorded message are reset, so syncNowWithoutAddressBook reads only
    // the text its own trigger left.
    TMessageBox::setNextAnswer(TMessageBox::NoAnswer);
    TMessageBox::clearLastMessage();
}

void tst_syncmenu::cleanup()
{
    m_window.reset();
    m_form.reset();
}

// Called inside each test after its settings are written, so they are in place before FormCreate
// runs with no arguments.
void tst_syncmenu::start()
{
    m_form = std::make_unique<TRingtellForm>();
    m_window = std::make_unique<TRingtellWindow>(m_form.get());
    m_form->FormCreate({});
}

QAction* tst_syncmenu::action(const char* name) const
{
    // Looks the action up by object name; qFatal stops the whole run at once instead of handing
    // back a null pointer.
    auto* a = m_window->findChild<QAction*>(QLatin1String(name));
    if (!a)
        qFatal("no action %s", name);
    return a;
}

void tst_syncmenu::syncNowFillsTheList()
{
    // The URL is the server root, not the book made in initTestCase; the test expects an empty
    // answer from storePassword when the password is stored.
    QVERIFY(
        Settings::write(Setting::ContactsURL, QStringLiteral("http://127.0.0.1:%1/").arg(m_port)));
    QVERIFY(Settings::write(Setting::ContactsUser, QStringLiteral("anna")));
    QCOMPARE(ContactSyncSettings::storePassword(QStringLiteral("secret")), QString());
    start();
    action("SyncContacts1")->trigger();
    // Waits up to 60 seconds for the balloon text; the one card PUT in initTestCase is the one
    // counted as added.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_window->lastConfirmation(),
        QStringLiteral("Contacts synced: 1 added, 0 updated, 0 removed, 0 skipped"), 60000);
    // The window's list of callers was read again.
    auto* names = m_window->findChild<QComboBox*>(QStringLiteral("cbCallerName"));
    QVERIFY(names);
    QVERIFY(names->findText(QStringLiteral("Sync Sam")) >= 0);
    // Asked again: told again, though nothing changed.
    action("SyncContacts1")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(
        m_window->lastConfirmation(),
        QStringLiteral("Contacts synced: 0 added, 0 updated, 0 removed, 0 skipped"), 60000);
}

void tst_syncmenu::syncNowWithoutAddressBook()
{
    // No address book URL is set, since init removed the settings file; the message box text is
    // expected to mention the Contacts server setting.
    start();
    action("SyncContacts1")->trigger();
    QVERIFY2(TMessageBox::lastMessage().contains(QStringLiteral("Contacts server")),
             qPrintable(TMessageBox::lastMessage()));
}

// Needs no server: the dialog writes into the settings, the URL is expected trimmed of its spaces,
// and a typed password replaces the stored one, whose file must not be readable by group or
// others.
void tst_syncmenu::serverDialogStores()
{
    QCOMPARE(ContactSyncSettings::storePassword(QStringLiteral("old")), QString());
    ContactsServerDialog dialog(nullptr);
    auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("tbContactsPassword"));
    QVERIFY(password);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QVERIFY(password->text().isEmpty()); // a stored password is never shown
    dialog.findChild<QLineEdit*>(QStringLiteral("tbContactsURL"))
        ->setText(QStringLiteral(" https://dav.example.org/ "));
    dialog.findChild<QLineEdit*>(QStringLiteral("tbContactsUser"))->setText(QStringLiteral("anna"));
    dialog.findChild<QSpinBox*>(QStringLiteral("tbContactsInterval"))->setValue(60);
    // Left empty, the stored password stays.
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(Settings::text(Setting::ContactsURL), QStringLiteral("https://dav.example.org/"));
    QCOMPARE(Settings::text(Setting::ContactsUser), QStringLiteral("anna"));
    QCOMPARE(Settings::number(Setting::ContactsInterval), 60);
    QCOMPARE(Settings::text(Setting::ContactsPassword), QStringLiteral("old"));
    ContactsServerDialog again(nullptr);
    again.findChild<QLineEdit*>(QStringLiteral("tbContactsPassword"))
        ->setText(QStringLiteral("new"));
    again.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(Settings::text(Setting::ContactsPassword), QStringLiteral("new"));
    QVERIFY(!(QFile(ContactSyncSettings::passwordFile()).permissions() &
              (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
}

QTEST_MAIN(tst_syncmenu)
#include "tst_syncmenu.moc"
