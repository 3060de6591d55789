/*
 * Tests TLanguage, which reads a semicolon-separated table whose first cell is section->key and
 * whose later cells hold one text per language column, together with the process-wide
 * AppLanguage/LanguageText helpers and QtTranslation::follow. Each test writes a table into a
 * fresh temporary directory made by init, loads it, picks a language, and checks TranslateText,
 * LanguageText and LanguageNames. It then reads the file back to see whether a line was appended
 * or the bytes were left alone. One test restarts this same executable with TST_LANGUAGE_APPENDER
 * set, so that main runs runAppender instead of the tests and the parent can kill it while it
 * writes. The last tests check the shipped table: every key in messageKeys and formKeys has a text
 * in all three languages, each line has exactly four cells, no key appears twice, and the
 * installed copy matches the source.
 */
#include "common/Rt_common.h"
#include "language/Clanguage.h"
#include "language/QtTranslation.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <memory>

namespace {

/** Every message key the program looks up. */
const char* const messageKeys[] = {
    "msgError",
    "msgInformation",
    "msgSuccess",
    "msgPleaseRestartApplication",
    "msgIPCPortUsed",
    "msgIPCPortInvalid",
    "msgIPCListenFailed",
    "msgNoModems",
    "msgLineBusy",
    "msgModemNotAvailable",
    "msgNoServerAvailable",
    "msgInvalidCallerID",
    "msgInvalidCallerName",
    "msgClientExceptionOccured",
    "msgServerExceptionOccured",
    "msgErrorInPlaying",
    "msgCreateSettingsFor",
    "msgDeleteSettingsFor",
    "msgCouldNotConnectToFTPServer",
    "msgDirectoriesUpdated",
    "msgNoUpdateServer",
    "msgInvalidPort",
    "msgHelpNotOpened",
    "msgWindowTitleEnding",
    "msgAlreadyRunning",
    "msgConfirm",
    "msgDeleteEntryFor",
    "msgStartingServer",
    "msgModemNotAvailableTip",
    "msgUnknownCaller",
    "msgNotTransmitted",
    "msgNewCallerName",
    "msgNewCallerID",
    "msgChooseVoiceFile",
    "msgVoiceFileFilter",
    "msgButtonOK",
    "msgButtonCancel",
    "msgButtonYes",
    "msgButtonNo",
    "msgNCIDListenFailed",
    "msgMQTTSettingsInvalid",
    "msgImportTitle",
    "msgImportFileFilter",
    "msgImportProgress",
    "msgImportAskUpdate",
    "msgImportAdded",
    "msgImportUpdated",
    "msgImportSkipped",
    "msgImportFailed",
    "msgImportAlreadyStored",
    "msgImportOtherNumber",
    "msgImportNameTwice",
    "msgImportNoName",
    "msgImportBadName",
    "msgImportNoNumber",
    "msgImportBadNumber",
    "msgImportNumberTooLong",
    "msgImportFull",
    "msgImportCancelled",
    "msgImportCannotOpen",
    "msgImportNotContacts",
    "msgImportNoContacts",
    "msgImportFileTooLarge",
    "msgImportLine",
    "msgImportMoreProblems",
    "msgImportCardUnfinished",
    "msgImportContactUnfinished",
    "msgImportLineTooLong",
    "msgImportEntryTooLarge",
    "msgImportFileEndsEarly",
    "msgImportBrokenXml",
    "msgImportNotPhonebook",
    "msgImportNoNumberColumn",
    "msgImportUnknownCharset",
    "msgImportPhotoLeftOut",
    "msgImportPhotoTooLarge",
    "msgImportPhotoLink",
    "msgImportPhotoUnreadable",
    "msgImportNoPictureSupport",
    "msgImportCancel",
    "msgImportNotAFile",
    "msgCallerSaved",
    "msgPictureSaved",
    "msgPictureUnreadable",
    "msgPictureTooLarge",
    "msgChoosePicture",
    "msgPictureFiles",
    "msgPictureAllFiles",
    "msgWebBadPort",
    "msgWebBadAddress",
    "msgWebNoPassword",
    "msgWebBadPasswordSetting",
    "msgWebBadCertificate",
    "msgWebListenFailed",
    "msgWebTooLarge",
    "msgWebRefused",
    "msgWebTooMany",
    "msgWebSignInFirst",
    "msgWebBadToken",
    "msgWebLoginFailed",
    "msgWebWrongPassword",
    "msgWebBadRequest",
    "msgWebNoSuchCaller",
    "msgWebBadPicture",
    "msgWebLive",
    "msgWebHistory",
    "msgWebCallers",
    "msgWebStatus",
    "msgWebWaiting",
    "msgWebUnknown",
    "msgWebSignIn",
    "msgWebPassword",
    "msgWebSearch",
    "msgWebName",
    "msgWebNumber",
    "msgWebTime",
    "msgWebAdd",
    "msgWebSave",
    "msgWebDelete",
    "msgWebSetPicture",
    "msgWebConfirmDelete",
    "msgWebSaveAsCaller",
    "msgWebLine",
    "msgWebLineKind",
    "msgWebLineOpen",
    "msgWebLineClosed",
    "msgWebClients",
    "msgWebUptime",
    "msgWebReconnecting",
    "msgWebNewer",
    "msgWebOlder",
    "msgWebNoCalls",
    "msgWebSignOut",
    "msgWebNotAnImage",
    "msgWebSaved",
    "msgWebServing",
    "msgWebNotServing",
    "msgWebPageClients",
    "msgWebBlock",
    "msgWebUnblock",
    "msgWebWithheld",
    "msgWebBlockWithheld",
    "msgWebNowBlocked",
    "msgWebNowUnblocked",
    "msgNumberBlocked",
    "msgNumberUnblocked",
    "msgTheLine",
    "msgLineCannotOpen",
    "msgDeviceMissing",
    "msgNotADevice",
    "msgDeviceNoAccess",
    "msgChooseLineInPreferences",
    "msgActionsRefused",
};

/**
 * Section and key of every caption and hint the desktop forms look up: the object names
 * of the windows, menus and controls must stay exactly these.
 */
const char* const formKeys[][2] = {
    {"RingtellForm", "Caption"},
    {"RingtellForm", "bCancelChanges->Caption"},
    {"RingtellForm", "bSaveToDatabase->Caption"},
    {"Panel1", "tbCallerID->Hint"},
    {"RingtellForm", "File1->Caption"},
    {"RingtellForm", "Minimize1->Caption"},
    {"RingtellForm", "Exit1->Caption"},
    {"RingtellForm", "Test1->Caption"},
    {"RingtellForm", "Tools1->Caption"},
    {"RingtellForm", "Preferences1->Caption"},
    {"RingtellForm", "Record1->Caption"},
    {"RingtellForm", "New->Caption"},
    {"RingtellForm", "Delete1->Caption"},
    {"RingtellForm", "Setup1->Caption"},
    {"RingtellForm", "Language1->Caption"},
    {"RingtellForm", "Help1->Caption"},
    {"RingtellForm", "Help2->Caption"},
    {"RingtellForm", "About1->Caption"},
    {"PopupMenu", "Open1->Caption"},
    {"PopupMenu", "Exit2->Caption"},
    {"fAbout", "Caption"},
    {"fAbout", "bOK->Caption"},
    {"fSettings", "Caption"},
    {"fSettings", "pMode->Caption"},
    {"pMode", "rbActive->Caption"},
    {"pMode", "rbPassive->Caption"},
    {"pMode", "rbServer->Caption"},
    {"fSettings", "pModem->Caption"},
    {"fSettings", "pServer->Caption"},
    {"pServer", "lServerPort->Caption"},
    {"fSettings", "pDirectory->Caption"},
    {"pDirectory", "bUpdate->Caption"},
    {"fSettings", "pVoice->Caption"},
    {"pVoice", "cbSpeakCallerInformation->Caption"},
    {"pVoice", "lVoiceFileBefore->Caption"},
    {"pVoice", "lVFCallerName->Caption"},
    {"pVoice", "lVFCallerNumber->Caption"},
    {"pVoice", "bSelectVFCallerName->Caption"},
    {"pVoice", "bSelectVFCallerName->Hint"},
    {"pVoice", "bSelectVFCallerNumber->Caption"},
    {"pVoice", "bSelectVFCallerNumber->Hint"},
    {"fSettings", "bClose->Caption"},
    {"fDDESetup", "Caption"},
    {"fDDESetup", "lApplication->Caption"},
    {"fDDESetup", "lType->Caption"},
    {"fDDESetup", "rbDDELink->Caption"},
    {"fDDESetup", "rbVBSScript->Caption"},
    {"pDDE", "lTopic->Caption"},
    {"pDDE", "lPokeData->Caption"},
    {"pDDE", "lPokeLocation->Caption"},
    {"pCommands", "lCommands->Caption"},
    {"fDDESetup", "bClose->Caption"},
    {"fDDESetup", "bDelete->Caption"},
    {"fDDESetup", "bNew->Caption"},
    {"fDDESetup", "bHelp->Caption"},
    {"StatusForm", "Caption"},
    {"fAbout", "ProductName->Caption"},
    {"fAbout", "Version->Caption"},
    {"RingtellForm", "Calls1->Caption"},
    {"fCalls", "Caption"},
    {"fCalls", "lFilter->Caption"},
    {"fCalls", "tbFilter->Hint"},
    {"fCalls", "bShow->Caption"},
    {"fCalls", "bClose->Caption"},
    {"lvCalls", "colTime->Caption"},
    {"lvCalls", "colNumber->Caption"},
    {"lvCalls", "colName->Caption"},
    {"lvCalls", "colStored->Caption"},
    {"RingtellForm", "Import1->Caption"},
    {"RingtellForm", "ChoosePicture1->Caption"},
    {"RingtellForm", "BlockCaller1->Caption"},
    {"RingtellForm", "UnblockCaller1->Caption"},
    {"RingtellForm", "BlockWithheld1->Caption"},
    {"RingtellForm", "UnblockWithheld1->Caption"},
    {"CallsMenu", "BlockNumber1->Caption"},
    {"CallsMenu", "UnblockNumber1->Caption"},
    {"CallsMenu", "BlockWithheld1->Caption"},
    {"CallsMenu", "UnblockWithheld1->Caption"},
    {"fSettings", "cbNotify->Caption"},
};

// Decodes a literal as UTF-8, so that the non-ASCII expected texts in this file compare equal to
// the QStrings that TLanguage returns.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, so a missing file and an empty file
    // look the same here; processWideLanguageText uses QFile::exists when the difference matters.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Succeeds only if the file opened, was truncated and every byte was written; callers wrap it
    // in QVERIFY, so a short write fails the test.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString shippedTablePath()
{
    // The macro must expand to a string literal, because it is joined to the rest of the path by
    // literal concatenation at compile time.
    return QStringLiteral(RINGTELL_SOURCE_DIR "/data/language.csv");
}

/** Set in the environment of the child that adds keys until it is killed. */
const char appenderVariable[] = "TST_LANGUAGE_APPENDER";

/** Texts of several pages, so that a kill is likely to land inside the writing of one. */
QString appendedText(int n)
{
    // The run of repeated letters has (n % 5) * 1500 characters, so it is 0, 1500, 3000, 4500 or
    // 6000 long. For example, n=7 gives "Text 7 " followed by 3000 'h', and n=5 gives "Text 5 "
    // alone. The parent rebuilds the same texts to check what the child wrote.
    return u("Text %1 ").arg(n) + QString((n % 5) * 1500, QLatin1Char(char('a' + n % 26)));
}

// Body of the child process in killedWhileAddingLeavesWholeTable. It loads the table at path and
// asks for Kill->Key0->Caption onward, and each key the table lacks gets appended. Keys left there
// by an earlier child are found rather than added again, so across rounds the appended keys stay
// in the order Key0, Key1, and so on.
int runAppender(const QString& path)
{
    TLanguage language;
    language.LoadTable(path);
    // There are enough keys that the parent's target, at most 30 new lines per round, is reached
    // before the loop ends; the return below is reached only if the child is never killed.
    for (int n = 0; n < 5000; ++n)
        language.TranslateText(u("Kill"), u("Key%1->Caption").arg(n), appendedText(n));
    return 0;
}

} // namespace

// Each private slot is one test; a slot whose name ends in _data supplies the rows for the slot of
// the same name without that suffix.
class TestLanguage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and before every data row.
    void init();

    void translate_data();
    void translate();
    void languageNames_data();
    void languageNames();
    void newKeyIsAppendedAsOneLine_data();
    void newKeyIsAppendedAsOneLine();
    void unstorableKeyLeavesFileAlone();
    void tableWithoutLinesGetsHeader_data();
    void tableWithoutLinesGetsHeader();
    void unwritableTableWorksInMemory();
    void reloadRebuildsKeyIndex();
    void killedWhileAddingLeavesWholeTable();
    void badInputNeverBreaks_data();
    void badInputNeverBreaks();
    void oversizedTableIsNotRead();
    void processWideLanguageText();
    void builtinTextsFillGaps_data();
    void builtinTextsFillGaps();
    void qtTextsFollowTheLanguage_data();
    void qtTextsFollowTheLanguage();

    void shippedTableHasEveryKey_data();
    void shippedTableHasEveryKey();
    void shippedTableIsWellFormed();
    void shippedTableIsInstalled();

private:
    // Path of language.csv inside m_dir; the file does not exist until a test writes it, or until
    // TLanguage appends to it.
    QString m_path;
    // Replaced by init for every row; releasing the old QTemporaryDir removes the previous
    // directory with its files, so no appended key leaks into the next row.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLanguage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("language.csv"));
}

void TestLanguage::translate_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("expected");
    const QString msg = QStringLiteral("msg");
    // Section msg and key msgError match the cell msg->msgError in the table that translate
    // writes; column 1 holds English and column 2 German.
    QTest::newRow("english") << msg << u("msgError") << 1 << u("Error");
    QTest::newRow("german") << msg << u("msgError") << 2 << u("Fehler");
    // Deutsch is the last column, so both 3 and INT_MAX fall back to the last cell instead of
    // failing.
    QTest::newRow("beyond last column: last cell") << msg << u("msgError") << 3 << u("Fehler");
    QTest::newRow("far beyond") << msg << u("msgError") << INT_MAX << u("Fehler");
    // Zero and negative numbers fall back to column 1.
    QTest::newRow("zero: first language") << msg << u("msgError") << 0 << u("Error");
    QTest::newRow("negative: first language") << msg << u("msgError") << -7 << u("Error");
    // An empty cell is returned as empty; the DEFAULT passed by translate is not used for a key
    // that was found.
    QTest::newRow("empty cell stays empty") << msg << u("msgNoEnglish") << 1 << QString();
    // The two characters backslash and n in the file come back as a real line break.
    QTest::newRow("line break") << msg << u("msgTwoLines") << 2 << u("Erste\nZweite");
    // The table line MSG->MSGUPPER matches msg and msgupper, so key comparison ignores letter
    // case.
    QTest::newRow("case ignored") << msg << u("msgupper") << 1 << u("Upper");
    // When a key appears twice, the earlier line wins.
    QTest::newRow("first line wins") << msg << u("msgTwice") << 2 << u("Erste Zeile");
    // A line holding only its key returns that key cell, section->key, for any language asked for.
    QTest::newRow("single cell is its own text")
        << msg << u("msgOnlyKey") << 2 << u("msg->msgOnlyKey");
    QTest::newRow("blanks kept") << msg << u("msgBlanks") << 1 << u(" spaced ");
    // A line shorter than the header gives its last cell for the missing column, the same fallback
    // used for numbers past the header.
    QTest::newRow("short line") << msg << u("msgShort") << 2 << u("Only English");
    QTest::newRow("form caption") << u("RingtellForm") << u("bSaveToDatabase->Caption") << 2
                                  << u("Speichern");
    QTest::newRow("umlauts") << u("fSettings") << u("bClose->Caption") << 2 << u("Schließen");
}

void TestLanguage::translate()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(int, number);
    QFETCH(QString, expected);
    // CRLF line ends with the header first; the last line spells its German text as UTF-8 bytes so
    // that the umlauts row checks decoding.
    const QByteArray table = "Key;English;Deutsch\r\n"
                             "msg->msgError;Error;Fehler\r\n"
                             "msg->msgNoEnglish;;Nur Deutsch\r\n"
                             "msg->msgTwoLines;First\\nSecond;Erste\\nZweite\r\n"
                             "MSG->MSGUPPER;Upper;Gross\r\n"
                             "msg->msgTwice;First line;Erste Zeile\r\n"
                             "msg->msgTwice;Second line;Zweite Zeile\r\n"
                             "msg->msgOnlyKey\r\n"
                             "msg->msgBlanks; spaced ; \r\n"
                             "msg->msgShort;Only English\r\n"
                             "RingtellForm->bSaveToDatabase->Caption;Save changes;Speichern\r\n"
                             "fSettings->bClose->Caption;Close;Schlie\xc3\x9f"
                             "en\r\n";
    QVERIFY(writeAll(m_path, table));
    TLanguage language;
    language.LoadTable(m_path);
    // A fresh load starts at language 1.
    QCOMPARE(language.CurrentLanguage(), 1);
    language.SetCurrentLanguage(number);
    // CurrentLanguage reports the number exactly as set, even out of range, while lookups clamp it
    // as the rows show.
    QCOMPARE(language.CurrentLanguage(), number);
    QCOMPARE(language.TranslateText(section, key, u("DEFAULT")), expected);
    QCOMPARE(readAll(m_path), table); // a found key never touches the file
}

void TestLanguage::languageNames_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("more");
    const QByteArray three = "Key;English;Deutsch;Fran\xc3\xa7"
                             "ais\r\nmsg->msgError;Error;Fehler;Erreur\r\n";
    const QStringList threeNames = {u("English"), u("Deutsch"), u("Français")};
    // more tells whether another language follows the one returned; the last column and any index
    // past it give false.
    QTest::newRow("first of three") << three << threeNames << 0 << u("English") << true;
    QTest::newRow("second of three") << three << threeNames << 1 << u("Deutsch") << true;
    QTest::newRow("last of three") << three << threeNames << 2 << u("Français") << false;
    QTest::newRow("beyond: last") << three << threeNames << 9 << u("Français") << false;
    // A header of a single cell is taken as the one language name.
    QTest::newRow("header of one cell")
        << QByteArray("Languages\r\n") << QStringList{u("Languages")} << 0 << u("Languages")
        << false;
    // When the first line has more than one cell, its first cell is skipped even if it looks like
    // a key line, which leaves just A.
    QTest::newRow("header only a key")
        << QByteArray("msg->msgA;A\r\n") << QStringList{u("A")} << 0 << u("A") << false;
    // An empty file names no languages; a header is written only when a lookup appends, as
    // tableWithoutLinesGetsHeader shows.
    QTest::newRow("no lines") << QByteArray() << QStringList() << 0 << QString() << false;
    // A header that is not valid UTF-8 is read as Latin-1.
    QTest::newRow("Latin-1 header")
        << QByteArray("Key;English;Fran\xe7"
                      "ais\r\n")
        << QStringList{u("English"), u("Français")} << 1 << u("Français") << false;
}

void TestLanguage::languageNames()
{
    QFETCH(QByteArray, table);
    QFETCH(QStringList, names);
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(bool, more);
    QVERIFY(writeAll(m_path, table));
    TLanguage language;
    language.LoadTable(m_path);
    QCOMPARE(language.LanguageNames(), names);
    // Starts out opposite to the expected value, so the compare fails if LanguageName leaves the
    // flag untouched.
    bool gotMore = !more;
    QCOMPARE(language.LanguageName(index, &gotMore), name);
    QCOMPARE(gotMore, more);
}

void TestLanguage::newKeyIsAppendedAsOneLine_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("defaultText");
    QTest::addColumn<QByteArray>("appended");
    QTest::addColumn<QString>("storedText");
    const QByteArray crlf = "Key;English;Deutsch\r\nmsg->msgA;A;Ah\r\n";
    // A new key is stored as section->key followed by the default text in one cell only, even
    // though language 2 is current.
    QTest::newRow("after a complete line")
        << crlf << u("Hello") << QByteArray("Dlg->New->Caption;Hello\r\n") << u("Hello");
    // When the file ends without a line break, a CRLF is written first so that the new key starts
    // its own line.
    QTest::newRow("last line without its break")
        << QByteArray("Key;English\nmsg->msgA;A") << u("Hello")
        << QByteArray("\r\nDlg->New->Caption;Hello\r\n") << u("Hello");
    // A semicolon would start a new cell, so it is stored as a comma; the first call still returns
    // a;b, and later lookups return the stored a,b.
    QTest::newRow("semicolon in the text")
        << crlf << u("a;b") << QByteArray("Dlg->New->Caption;a,b\r\n") << u("a,b");
    // CRLF, LF and CR each become backslash-n, which reads back as LF: four lines of text in one
    // table line.
    QTest::newRow("line breaks in the text")
        << crlf << u("one\r\ntwo\nthree\rfour")
        << QByteArray("Dlg->New->Caption;one\\ntwo\\nthree\\nfour\r\n")
        << u("one\ntwo\nthree\nfour");
    QTest::newRow("empty text") << crlf << QString() << QByteArray("Dlg->New->Caption;\r\n")
                                << QString();
    QTest::newRow("non-ASCII text") << crlf << u("Schließen")
                                    << QByteArray("Dlg->New->Caption;Schlie\xc3\x9f"
                                                  "en\r\n")
                                    << u("Schließen");
}

void TestLanguage::newKeyIsAppendedAsOneLine()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, defaultText);
    QFETCH(QByteArray, appended);
    QFETCH(QString, storedText);
    QVERIFY(writeAll(m_path, table));
    TLanguage language;
    language.LoadTable(m_path);
    // Language 2 shows that the appended line still carries a single text cell.
    language.SetCurrentLanguage(2);

    // A miss returns the default unchanged and appends exactly one line.
    QCOMPARE(language.TranslateText(u("Dlg"), u("New->Caption"), defaultText), defaultText);
    QCOMPARE(readAll(m_path), table + appended);

    // Found from now on, in memory and by a later run, in whatever letter case; no second line.
    QCOMPARE(language.TranslateText(u("dlg"), u("new->caption"), u("other")), storedText);
    // A second object that loads the same file sees the appended line, and the older lines still
    // resolve.
    TLanguage later;
    later.LoadTable(m_path);
    QCOMPARE(later.TranslateText(u("Dlg"), u("New->Caption"), u("other")), storedText);
    // LanguageText looks in the msg section; the earlier key still resolves after the append.
    QCOMPARE(later.LanguageText(u("msgA")), u("A"));
    // Neither the lower-case lookup nor the second load added another line.
    QCOMPARE(readAll(m_path), table + appended);
}

void TestLanguage::unstorableKeyLeavesFileAlone()
{
    const QByteArray table = "Key;English\r\nmsg->msgA;A\r\n";
    QVERIFY(writeAll(m_path, table));
    TLanguage language;
    language.LoadTable(m_path);
    // A key holding a semicolon, LF or CR cannot be written as one line with the key in its first
    // cell, so the default comes back and nothing is appended; each key is asked twice so that a
    // repeat miss is checked too.
    for (const QString& key : {u("a;b->Caption"), u("line\nbreak"), u("cr\rkey")}) {
        for (int i = 0; i < 2; ++i)
            QCOMPARE(language.TranslateText(u("Dlg"), key, u("Text")), u("Text"));
    }
    QCOMPARE(readAll(m_path), table);
    QCOMPARE(language.LanguageText(u("msgA")), u("A"));
}

void TestLanguage::tableWithoutLinesGetsHeader_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing file") << false;
    QTest::newRow("empty file") << true;
}

void TestLanguage::tableWithoutLinesGetsHeader()
{
    QFETCH(bool, exists);
    // In the missing-file row nothing is written, so TLanguage itself must create the file.
    if (exists)
        QVERIFY(writeAll(m_path, QByteArray()));
    TLanguage language;
    language.LoadTable(m_path);
    // msgError is absent, so the built-in English text is returned and appended after a newly
    // written header.
    QCOMPARE(language.LanguageText(u("msgError")), u("Error"));
    QCOMPARE(language.TranslateText(u("fSettings"), u("Caption"), u("Settings")), u("Settings"));
    // The created file names its language, so the first key is never taken as the header.
    QCOMPARE(readAll(m_path),
             QByteArray("Key;English\r\nmsg->msgError;Error\r\nfSettings->Caption;Settings\r\n"));
    // LanguageNames reads the one-language header that was just written.
    QCOMPARE(language.LanguageNames(), QStringList{u("English")});
    TLanguage later;
    later.LoadTable(m_path);
    QCOMPARE(later.TranslateText(u("fSettings"), u("Caption"), u("x")), u("Settings"));
    QCOMPARE(later.LanguageNames(), QStringList{u("English")});
}

void TestLanguage::unwritableTableWorksInMemory()
{
    // A regular file where the folder should be: no process, root included, can create the table.
    const QString notAFolder = m_dir->filePath(u("notAFolder"));
    QVERIFY(writeAll(notAFolder, "x"));
    TLanguage language;
    // The parent of this path is a regular file, so the table can be neither read nor created.
    language.LoadTable(notAFolder + u("/language.csv"));
    // The first default is kept in memory as the key's text, so the second call, with a different
    // default, still gets OK.
    QCOMPARE(language.TranslateText(u("Dlg"), u("bOK->Caption"), u("OK")), u("OK"));
    QCOMPARE(language.TranslateText(u("Dlg"), u("bOK->Caption"), u("changed")), u("OK"));
    QCOMPARE(language.LanguageText(u("msgError")), u("Error"));
    // The in-memory table gets the same one-language header that would have been written to disk.
    QCOMPARE(language.LanguageNames(), QStringList{u("English")});
    QCOMPARE(readAll(notAFolder), QByteArray("x"));
}

void TestLanguage::reloadRebuildsKeyIndex()
{
    QVERIFY(writeAll(m_path, "Key;English;Deutsch\r\nmsg->msgA;A1;A2\r\nmsg->msgB;B1;B2\r\n"));
    TLanguage language;
    language.LoadTable(m_path);
    QCOMPARE(language.LanguageText(u("msgA")), u("A1"));

    // A translator edits the table while the program runs: lines move and texts change.
    QVERIFY(writeAll(m_path, "Key;English;Deutsch\r\nmsg->msgNew;N1;N2\r\nmsg->msgB;B1x;B2x\r\n"
                             "msg->msgA;A1x;A2x\r\n"));
    // The language is changed before the reload and survives it, which the German results below
    // prove.
    language.SetCurrentLanguage(2);
    // ReloadTable rereads the path given to LoadTable. msgA and msgB moved to other lines, so any
    // line position remembered from the first load would return the wrong text.
    language.ReloadTable();
    QCOMPARE(language.LanguageText(u("msgA")), u("A2x"));
    QCOMPARE(language.LanguageText(u("msgB")), u("B2x"));
    QCOMPARE(language.LanguageText(u("msgNew")), u("N2"));
}

void TestLanguage::killedWhileAddingLeavesWholeTable()
{
    const QByteArray table = "Key;English;Deutsch\r\nmsg->msgA;A;Ah\r\n";
    QVERIFY(writeAll(m_path, table));
    // Counts CRLF pairs; a line the kill cut short has no CRLF yet, so it is not counted.
    const auto lineCount = [this] {
        return readAll(m_path).count("\r\n");
    };
    // Starts at 2, the header and msgA, and is carried from round to round.
    qsizetype lines = lineCount();
    for (int round = 0; round < 5; ++round) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(appenderVariable), m_path);
        child.setProcessEnvironment(env);
        // The child is this test executable; main sees the variable and runs runAppender instead
        // of the tests.
        child.setProgram(QCoreApplication::applicationFilePath());
        child.start();
        QVERIFY(child.waitForStarted());
        // bounded(30) gives 0 to 29, so the parent waits for 1 to 30 more lines, and each round's
        // kill falls at a different point in the writing.
        const qsizetype target = lines + 1 + QRandomGenerator::global()->bounded(30);
        QTRY_VERIFY_WITH_TIMEOUT(lineCount() >= target, 120000);
        child.kill();
        QVERIFY(child.waitForFinished());

        // The table as it was, then whole lines only, each with its full text, in order.
        const QByteArray bytes = readAll(m_path);
        // The original bytes must survive unchanged as the prefix.
        QVERIFY(bytes.startsWith(table));
        // The file must end on a line break, so a killed child may leave no half-written line.
        QVERIFY(bytes.endsWith("\r\n"));
        const QByteArray tail = bytes.mid(table.size());
        const qsizetype added = tail.count("\r\n");
        QByteArray expected;
        // Each child skips keys already present and continues the numbering, so the whole tail
        // must be Key0 onward in order, with no gaps, repeats or shortened texts.
        for (int n = 0; n < added; ++n)
            expected += u("Kill->Key%1->Caption;%2\r\n").arg(n).arg(appendedText(n)).toUtf8();
        QCOMPARE(tail, expected);
        // The table never shrinks; added lines plus the header and msgA give the next round's
        // starting count.
        QVERIFY(added + 2 >= lines);
        lines = added + 2;
    }
    TLanguage later;
    later.LoadTable(m_path);
    // Each round waits for at least one more line, so after five rounds Key0 to Key4 exist, and
    // Key3 carries "Text 3 " plus 4500 'd'.
    QCOMPARE(later.TranslateText(u("Kill"), u("Key3->Caption"), QString()), appendedText(3));
}

void TestLanguage::badInputNeverBreaks_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // An unknown key that has no built-in text comes back empty.
    QTest::newRow("only a header")
        << QByteArray("Key;English;Deutsch\r\n") << u("msgA") << QString();
    // The first line is taken as the header; the key-only line returns its own key cell.
    QTest::newRow("lines without semicolon")
        << QByteArray("Header\r\nplain words\r\nmsg->msgA\r\n") << u("msgA") << u("msg->msgA");
    QTest::newRow("only separators") << QByteArray(";;;\r\n;;\r\n;\r\n") << u("msgA") << QString();
    // A line that is not valid UTF-8 is read as Latin-1, byte for byte, while its neighbours keep
    // their own decoding.
    QTest::newRow("invalid UTF-8 reads as Latin-1")
        << QByteArray("Key;English\r\nmsg->msg\xff\xfe;x\r\nmsg->msgA;ok\xc3(\xff!\r\n")
        << u("msgA") << QString::fromLatin1("ok\xc3(\xff!");
    // A table saved in a single-byte code page, or one line of it, keeps its characters.
    const QByteArray mixed = "Key;English;Deutsch\r\nmsg->msgA;Gr\xfc\xdf"
                             "e;Gr\xfc\xdf"
                             "e\r\nmsg->msgB;Zo\xc3\xab\r\n";
    // Decoding is chosen per line, so a Latin-1 line and a UTF-8 line in one file both keep their
    // letters.
    QTest::newRow("Latin-1 line among UTF-8") << mixed << u("msgA") << u("Grüße");
    QTest::newRow("UTF-8 line beside a Latin-1 line") << mixed << u("msgB") << u("Zoë");
    // A NUL byte inside a cell is kept rather than ending the text.
    QTest::newRow("NUL bytes") << QByteArray("Key;English\r\nmsg->msgA;a") + QByteArray(1, '\0') +
                                      "b\r\n"
                               << u("msgA") << QString::fromUtf8(QByteArray("a\0b", 3));
    // A lone CR counts as a line end, and the last line needs no break at all.
    QTest::newRow("lone CR line ends")
        << QByteArray("Key;English\rmsg->msgA;A\rmsg->msgB;B") << u("msgB") << u("B");
    // Blank lines, even before any other line, do not stop msgA from being found.
    QTest::newRow("blank lines") << QByteArray("\r\n\r\nmsg->msgA;A\n\n") << u("msgA") << u("A");
    // A leading UTF-8 byte order mark is not taken as part of the first cell.
    QTest::newRow("byte order mark")
        << QByteArray("\xef\xbb\xbfKey;English\r\nmsg->msgA;A\r\n") << u("msgA") << u("A");
    // A 4 MiB text on one line does not stop the lines after it from being read.
    QTest::newRow("huge line") << QByteArray("Key;English\r\nmsg->msgBig;" +
                                             QByteArray(4 * 1024 * 1024, 'x') +
                                             "\r\nmsg->msgA;A\r\n")
                               << u("msgA") << u("A");
}

void TestLanguage::badInputNeverBreaks()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QVERIFY(writeAll(m_path, table));
    TLanguage language;
    language.LoadTable(m_path);
    // The results are thrown away; these out-of-range numbers only have to be handled without a
    // crash before the lookup below.
    for (int n : {-1, 1, 2, 50}) {
        language.SetCurrentLanguage(n);
        (void)language.LanguageNames();
        (void)language.LanguageName(n);
    }
    language.SetCurrentLanguage(1);
    QCOMPARE(language.LanguageText(key), expected);
    QVERIFY(readAll(m_path).startsWith(table)); // what was there stays there
}

void TestLanguage::oversizedTableIsNotRead()
{
    const QByteArray start = "Key;English\r\nmsg->msgA;A\r\n";
    {
        QFile f(m_path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(start);
        // resize pads the file with zero bytes to one byte past the limit, so the valid lines at
        // its start must not be read either.
        QVERIFY(f.resize(TLanguage::MaxTableBytes + 1));
    }
    TLanguage language;
    language.LoadTable(m_path);
    // msgA is in the file but is not found, and it has no built-in text, so the result is empty.
    QCOMPARE(language.LanguageText(u("msgA")), QString());
    // The default comes back, and the size check below shows that nothing was appended.
    QCOMPARE(language.TranslateText(u("Dlg"), u("Caption"), u("Text")), u("Text"));
    QCOMPARE(QFileInfo(m_path).size(), TLanguage::MaxTableBytes + 1); // not extended either
}

void TestLanguage::processWideLanguageText()
{
    // Nothing loaded yet: the built-in English text, and no table file appears.
    QCOMPARE(LanguageText(u("msgError")), u("Error"));
    QVERIFY(!QFile::exists(LanguageTablePath()));

    // QFile::copy fails if the destination exists, so this step depends on the check above having
    // found no file.
    QVERIFY(QFile::copy(shippedTablePath(), LanguageTablePath()));
    AppLanguage().LoadTable(LanguageTablePath());
    AppLanguage().SetCurrentLanguage(2);
    QCOMPARE(LanguageText(u("msgError")), u("Fehler"));
    AppLanguage().SetCurrentLanguage(1);
    // The compare keeps the leading and trailing blanks, so the shipped English cell must keep
    // them too.
    QCOMPARE(LanguageText(u("msgModemNotAvailable")), u(" is not available. "));
}

void TestLanguage::builtinTextsFillGaps_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("added");
    // With no file, the built-in text for the current language is returned, German for 2, and the
    // English wording is appended as the key's line.
    QTest::newRow("no table") << QByteArray() << 1 << u("No modem or telephone line was found.")
                              << true;
    QTest::newRow("no table, German")
        << QByteArray() << 2 << u("Es wurde kein Modem und keine Telefonleitung gefunden.") << true;
    QTest::newRow("key missing") << QByteArray(
                                        "Key;English;Deutsch\r\nmsg->msgError;Error;Fehler\r\n")
                                 << 2 << u("Es wurde kein Modem und keine Telefonleitung gefunden.")
                                 << true;
    // An empty cell is filled from the built-in text for display, but the key already exists, so
    // nothing is appended.
    QTest::newRow("empty text") << QByteArray("Key;English;Deutsch\r\nmsg->msgNoModems;;\r\n") << 1
                                << u("No modem or telephone line was found.") << false;
    // A text in the table takes precedence over the built-in one.
    QTest::newRow("own wording wins")
        << QByteArray("Key;English\r\nmsg->msgNoModems;No line here\r\n") << 1 << u("No line here")
        << false;
}

void TestLanguage::builtinTextsFillGaps()
{
    QFETCH(QByteArray, table);
    QFETCH(int, language);
    QFETCH(QString, expected);
    QFETCH(bool, added);
    // An empty table in a row stands for no file at all.
    if (!table.isEmpty())
        QVERIFY(writeAll(m_path, table));
    TLanguage texts;
    texts.LoadTable(m_path);
    texts.SetCurrentLanguage(language);
    QCOMPARE(texts.LanguageText(u("msgNoModems")), expected);
    // The translator finds a missing key with its English wording.
    QCOMPARE(readAll(m_path).contains("msg->msgNoModems;No modem or telephone line was found."),
             added);
}

void TestLanguage::qtTextsFollowTheLanguage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("open");
    // Rows expect Qt's texts to be found from the native language name or from its English name in
    // any letter case; a name Qt has no texts for, or one that is no language's name, leaves the
    // English text.
    QTest::newRow("Deutsch") << u("Deutsch") << u("Öffnen");
    QTest::newRow("Français") << u("Français") << u("Ouvrir");
    QTest::newRow("English name, other case") << u("german") << u("Öffnen");
    QTest::newRow("English") << u("English") << u("Open");
    QTest::newRow("a language Qt has no texts for") << u("Klingon") << u("Open");
    QTest::newRow("no language's name") << u("Sprache") << u("Open");
    QTest::newRow("no name") << QString() << u("Open");
}

void TestLanguage::qtTextsFollowTheLanguage()
{
    QFETCH(QString, name);
    QFETCH(QString, open);
    // Reads one of Qt's own file-dialog texts, which changes with the translator that follow
    // installs.
    const auto openText = [] {
        return QCoreApplication::translate("QFileDialog", "Open");
    };
    TLanguage table;
    QVERIFY(writeAll(m_path, "Key;English;Français\r\n"));
    table.LoadTable(m_path);
    table.SetCurrentLanguage(2);
    // follow returns true here because it installed French texts for the current column.
    QVERIFY(QtTranslation::follow(table));
    QCOMPARE(openText(), u("Ouvrir"));
    // The language named as the table's second one replaces the French texts.
    QVERIFY(writeAll(m_path, u("Key;English;%1\r\n").arg(name).toUtf8()));
    // After the reload, language 2 is the new column; follow must drop the French texts even when
    // it finds nothing to replace them with, and it returns true only when non-English texts were
    // installed.
    table.ReloadTable();
    QCOMPARE(QtTranslation::follow(table), open != u("Open"));
    QCOMPARE(openText(), open);
}

void TestLanguage::shippedTableHasEveryKey_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    for (const char* key : messageKeys)
        QTest::newRow(key) << u("msg") << u(key);
    for (const auto& key : formKeys)
        QTest::newRow(qPrintable(u(key[0]) + u("->") + u(key[1]))) << u(key[0]) << u(key[1]);
}

void TestLanguage::shippedTableHasEveryKey()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    const QByteArray shipped = readAll(shippedTablePath());
    QVERIFY(!shipped.isEmpty());
    QVERIFY(writeAll(m_path, shipped));
    TLanguage language;
    language.LoadTable(m_path);
    // Exactly three languages, in the order English, Deutsch, Français.
    QCOMPARE(language.LanguageNames(), (QStringList{u("English"), u("Deutsch"), u("Français")}));
    for (int n = 1; n <= 3; ++n) {
        language.SetCurrentLanguage(n);
        // An empty default keeps a fallback from hiding a missing text, and any missing key would
        // also be appended, which the file compare after the loop catches.
        QVERIFY2(!language.TranslateText(section, key, QString()).isEmpty(),
                 qPrintable(u("no text in language %1").arg(n)));
    }
    QCOMPARE(readAll(m_path), shipped); // found, not added
}

void TestLanguage::shippedTableIsWellFormed()
{
    const QString text = QString::fromUtf8(readAll(shippedTablePath()));
    QVERIFY(text.endsWith(u("\r\n")));
    // chopped(2) drops the final CRLF, so split yields no empty last entry.
    const QStringList lines = text.chopped(2).split(u("\r\n"));
    QSet<QString> keys;
    for (const QString& line : lines) {
        // A ";" inside a text would shift every later cell into the wrong language.
        QVERIFY2(line.count(QLatin1Char(';')) == 3, qPrintable(line));
        // A bare LF or CR inside a line could be read as the start of a new table line.
        QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')),
                 qPrintable(line));
        // Keys are compared case-folded, because lookups ignore letter case.
        const QString key = line.section(QLatin1Char(';'), 0, 0).toCaseFolded();
        QVERIFY2(!keys.contains(key), qPrintable(u("duplicate key ") + key));
        keys.insert(key);
    }
}

void TestLanguage::shippedTableIsInstalled()
{
    // The copy next to the built binaries; the macro must be a string literal, since it is joined
    // to the file name at compile time.
    const QByteArray installed = readAll(QStringLiteral(RINGTELL_BIN_DIR "/language.csv"));
    QCOMPARE(installed, readAll(shippedTablePath()));
}

int main(int argc, char** argv)
{
    // Checked before any Qt object exists, so the appender child runs runAppender without starting
    // Qt Test.
    const QString appender = qEnvironmentVariable(appenderVariable);
    if (!appender.isEmpty())
        return runAppender(appender);
    // Needed for applicationFilePath and QCoreApplication::translate in the tests.
    QCoreApplication app(argc, argv);
    TestLanguage test;
    // Lets Qt Test find test data relative to this source file.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_language.moc"
