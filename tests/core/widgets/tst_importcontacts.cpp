// "Import contacts..." of the Record menu on a real controller and window: files chosen by
// the test, the summary box read back, and a call that pops the imported caller up with
// the imported picture.
#include "common/Rt_common.h"
#include "contacts/widgets/TImportContacts.h"
#include "controls/widgets/TMessageBox.h"
#include "core/TRingtellForm.h"
#include "core/widgets/TRingtellWindow.h"
#include "settings/Settings.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QtTest>

class TestImportContacts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void importThenCallShowsNameAndPicture();
    void otherNumberAskedAndReplaced();

private:
    void start();
    void chooseFiles(const QStringList& files);
    // This is plain concatenation: AppFolder() is used as the prefix unchanged.
    QString home(const QString& file) const { return AppFolder() + file; }
    /** The lines of the last box's text. */
    static QStringList summaryLines()
    {
        const QString box = TMessageBox::lastMessage();
        // The box text is read as title, '|', body; everything after the first '|' is split on
        // newlines. For "Import contacts|Added: 6\nFailed: 0" this gives "Added: 6" and "Failed:
        // 0". With no '|', indexOf gives -1, and the whole text is split.
        return box.mid(box.indexOf(QLatin1Char('|')) + 1).split(QLatin1Char('\n'));
    }
    QString fixture(const char* name) const
    {
        // The path is built at compile time from the source directory, so the fixtures are read in
        // place and are not copied into the program folder.
        return QStringLiteral(RINGTELL_SOURCE_DIR "/tests/contacts/fixtures/") +
               QLatin1String(name);
    }

    // The form is created first and the window takes a raw pointer to it. cleanup() destroys them
    // in the reverse order.
    std::unique_ptr<TRingtellForm> m_form;
    std::unique_ptr<TRingtellWindow> m_window;
};

void TestImportContacts::init()
{
    // Every plain file in the program folder and the settings file are removed, so each test
    // starts with no Callers.DB and no pictures. Only the language table and the default picture
    // are copied back.
    for (const QString& f : QDir(AppFolder()).entryList(QDir::Files))
        QFile::remove(home(f));
    QFile::remove(SettingsFilePath());
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv"),
                        home(QStringLiteral("language.csv"))));
    QVERIFY(QFile::copy(QStringLiteral(RINGTELL_SOURCE_DIR "/data/Default.bmp"),
                        home(QStringLiteral("Default.bmp"))));
    // RINGTELL_LINES is set empty, so the program starts without a telephone line.
    qputenv("RINGTELL_LINES", "");
    // Any scripted answer a test left behind is reset, so one test's reply cannot answer another
    // test's question.
    TMessageBox::setNextAnswer(TMessageBox::NoAnswer);
}

void TestImportContacts::cleanup()
{
    // The scripted file choice is cleared so that no later test imports this test's files. The
    // window is reset before the form it was given a pointer to.
    TImportContacts::SetFilesAnswer({});
    m_window.reset();
    m_form.reset();
}

void TestImportContacts::start()
{
    m_form = std::make_unique<TRingtellForm>();
    m_window = std::make_unique<TRingtellWindow>(m_form.get());
    // FormCreate gets an empty argument list, so the program starts in its ordinary mode. The
    // window already exists when it runs.
    m_form->FormCreate({});
    TMessageBox::clearLastMessage(); // the start-up's notice of the missing line
}

void TestImportContacts::chooseFiles(const QStringList& files)
{
    // The lambda holds its own copy of the list, so the caller's argument may go out of scope.
    // Every later import asks this lambda until cleanup() clears it.
    TImportContacts::SetFilesAnswer([files] { return files; });
}

void TestImportContacts::importThenCallShowsNameAndPicture()
{
    start();
    auto* import = m_window->findChild<QAction*>(QStringLiteral("Import1"));
    QVERIFY(import);
    chooseFiles({fixture("photo.vcf"), fixture("fritzbox.xml")});
    import->trigger();
    const QString summary = TMessageBox::lastMessage();
    QVERIFY2(summary.startsWith(QStringLiteral("Import contacts|")), qPrintable(summary));
    // summaryLines() reads the same last message as summary. The two files together must add six
    // callers with no failures.
    QVERIFY2(summaryLines().contains(QStringLiteral("Added: 6")), qPrintable(summary));
    QVERIFY2(summaryLines().contains(QStringLiteral("Failed: 0")), qPrintable(summary));
    // The name box knows the new callers at once.
    auto* names = m_window->findChild<QComboBox*>(QStringLiteral("cbCallerName"));
    // The name box lists the new entries right after the import, without a restart. An entry can
    // carry a bracketed suffix after the name.
    QVERIFY(names->findText(QStringLiteral("Jürgen Müller (home)")) >= 0);

    // This simulates an incoming call. The digits arrive without separators and with an empty line
    // name, and the window must show the imported caller and the number in dashed form.
    m_form->amTapiCallerID(QStringLiteral("5552468024"), QString(), 8);
    QCOMPARE(names->currentText(), QStringLiteral("Petra Pixel"));
    QCOMPARE(m_window->findChild<QLineEdit*>(QStringLiteral("tbCallerID"))->text(),
             QStringLiteral("555-246-8024"));
    // The import writes each caller's picture as "<name>.bmp" in the program folder. The picture
    // on show must equal that file, fill the 199 by 200 image area, and keep the fixture's colour
    // at its centre.
    const QImage picture = m_window->picture();
    QCOMPARE(picture, QImage(home(QStringLiteral("Petra Pixel.bmp"))));
    QCOMPARE(picture.size(), QSize(199, 200));
    QCOMPARE(picture.pixelColor(100, 100), QColor(200, 30, 30));

    // The second import changes nothing.
    const QByteArray before = [&] {
        QFile f(home(QStringLiteral("Callers.DB")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    import->trigger();
    QVERIFY2(summaryLines().contains(QStringLiteral("Added: 0")),
             qPrintable(TMessageBox::lastMessage()));
    QVERIFY2(summaryLines().contains(QStringLiteral("Updated: 0")),
             qPrintable(TMessageBox::lastMessage()));
    QFile after(home(QStringLiteral("Callers.DB")));
    QVERIFY(after.open(QIODevice::ReadOnly));
    // A second import of the same two files must leave Callers.DB identical byte for byte, not
    // only report zero additions and updates.
    QCOMPARE(after.readAll(), before);
}

void TestImportContacts::otherNumberAskedAndReplaced()
{
    start();
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("a.csv"));
    const QString second = dir.filePath(QStringLiteral("b.csv"));
    // Both files have the same name but different numbers. Only the number differs between the two
    // imports.
    for (const auto& [file, number] : {std::pair{first, "111"}, std::pair{second, "222"}}) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each file is a semicolon-separated table with one header row and one caller, for example
        // "Name;Telefon\nAnn;111\n".
        f.write(QByteArray("Name;Telefon\nAnn;") + number + "\n");
    }
    chooseFiles({first});
    // The slot is called directly instead of through the menu action; each call takes the list
    // that chooseFiles set just before it.
    m_window->Import1Click();
    chooseFiles({second});
    // The Yes answer is used by the question the second import asks, because the same name now
    // arrives with a different number; the summary then counts one update.
    TMessageBox::setNextAnswer(TMessageBox::Yes); // replace the number
    m_window->Import1Click();
    QVERIFY2(summaryLines().contains(QStringLiteral("Updated: 1")),
             qPrintable(TMessageBox::lastMessage()));
    // After the second import, the record for the name shared by both files carries the second
    // file's number.
    QCOMPARE(m_form->CallerDB().GetRecord<TCallerRecord>(QStringLiteral("Ann")).CallerID,
             QStringLiteral("222"));
}

QTEST_MAIN(TestImportContacts)
#include "tst_importcontacts.moc"
