#include "ModemSim.h"
#include "RecordingView.h"

#include "common/Rt_common.h"
#include "controls/widgets/VelComboBox.h"
#include "controls/widgets/VelEdit.h"
#include "core/TRingtellForm.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"
#include "settings/widgets/TfSettings.h"
#include "store/TDirectoryRecord.h"
#include "telephony/TamTapiPro.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

/**
 * The preferences dialog on a real controller (recording view, Directories.DB in the
 * test's RINGTELL_HOME), driven by key presses and clicks; modal runs go through exec().
 */
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void closingRules_data();
    void closingRules();
    void restartNeededLastsOneShowing();
    void invalidPortIsSaidAtOnce_data();
    void invalidPortIsSaidAtOnce();
    void closingCopiesFieldsCutToCapacity();
    void closingKeepsWhatTheDialogDoesNotShow();
    void unlistedLineAndDirectoryAreKept();
    void speakCheckBoxGreysVoiceFields();
    void notifyCheckBox();
    void voiceFileChoice_data();
    void voiceFileChoice();
    void modeAppliesLayoutAtOnceAndSettingOnClose();
    void lineChoiceReopensTheLine();
    void typedSourceUrlOpensOnEnter();
    void typedLineIsCheckedAtOnce_data();
    void typedLineIsCheckedAtOnce();
    void directoryChoiceWithoutLineIsReported();
    void clientHidesLineGroups();

private:
    /** The program started again on the simulated modem as its only line, with the dialog. */
    void startOnLine(ModemSim& sim);
    template <class W> W* child(const char* name) const
    {
        return m_dialog->findChild<W*>(QLatin1String(name));
    }
    /** Runs the dialog modally; action does what the person does while it is up. */
    int runModal(const std::function<void()>& action);

    /** What the file dialog that came up looked like. */
    struct FileDialogSeen
    {
        QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptSave;
        QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
        QString folder;
        QStringList selected;
        QStringList filters;
    };
    /**
     * Answers the next file dialog, whose event loop runs loopsAbove levels above the
     * caller's: chooses file, or cancels when it is empty. The watcher must live until then.
     */
    std::unique_ptr<QTimer> answerFileDialog(const QString& file, FileDialogSeen* seen,
                                             int loopsAbove = 1);
    static QString canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

    std::unique_ptr<RecordingView> m_view;
    std::unique_ptr<TRingtellForm> m_form;
    std::unique_ptr<TfSettings> m_dialog;
};

void TestSettingsDialog::init()
{
    qputenv("RINGTELL_LINES", "");
    QFile::remove(AppFolder() + QStringLiteral("Directories.DB"));
    m_view = std::make_unique<RecordingView>();
    m_form = std::make_unique<TRingtellForm>();
    m_form->SetView(m_view.get());
    m_form->DirectoryDB().SetFileName(AppFolder() + QStringLiteral("Directories.DB"));
    for (const char* name : {"(NONE)", "Das Telefonbuch", "Yellow"}) {
        TDirectoryRecord record;
        record.Directory = QLatin1String(name);
        record.URL = QStringLiteral("http://127.0.0.1/@CID");
        m_form->DirectoryDB().AddRecord(record);
    }
    TAppSettings& s = m_form->AppSettings();
    s.ServerPort = QStringLiteral("50134");
    s.Directory = QStringLiteral("yellow");
    s.VFCallerName = QStringLiteral("/sounds/name.wav");
    s.VFCallerNumber = QStringLiteral("/sounds/number.wav");
    s.SpeakCallerInfo = 1;
    s.Mode = 0;
    s.Modem = QStringLiteral("/dev/ttyS7");
    m_dialog = std::make_unique<TfSettings>(*m_form);
    m_dialog->Fill();
}

void TestSettingsDialog::cleanup()
{
    m_dialog.reset();
    m_form.reset();
}

int TestSettingsDialog::runModal(const std::function<void()>& action)
{
    QTimer::singleShot(0, m_dialog.get(), [this, action] {
        action();
        if (m_dialog->isVisible()) // the action did not close it: the title-bar button does
            m_dialog->close();
    });
    return m_dialog->exec();
}

std::unique_ptr<QTimer> TestSettingsDialog::answerFileDialog(const QString& file,
                                                             FileDialogSeen* seen, int loopsAbove)
{
    // An answer given while exec() is still showing the dialog would not end its event
    // loop: the dialog is answered from inside that loop.
    const int dialogLevel = QThread::currentThread()->loopLevel() + loopsAbove;
    auto watcher = std::make_unique<QTimer>();
    watcher->setInterval(10);
    QTimer* timer = watcher.get();
    connect(timer, &QTimer::timeout, this, [timer, file, seen, dialogLevel] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || QThread::currentThread()->loopLevel() < dialogLevel)
            return;
        timer->stop();
        seen->acceptMode = dialog->acceptMode();
        seen->fileMode = dialog->fileMode();
        seen->folder = canonical(dialog->directory().absolutePath());
        seen->selected = dialog->selectedFiles();
        seen->filters = dialog->nameFilters();
        if (file.isEmpty()) {
            dialog->reject();
        } else {
            // selectFile leaves the name field alone while it has the focus (a person may
            // be typing there), and the dialog gives it the focus when it likes.
            if (QWidget* focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(file);
            static_cast<QDialog*>(dialog)->accept(); // with the file dialog's own checks
        }
    });
    watcher->start();
    return watcher;
}

void TestSettingsDialog::closingRules_data()
{
    QTest::addColumn<bool>("client");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("closeBy");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("port");

    const int cancel = QDialog::Rejected;
    const int ok = QDialog::Accepted;
    const QString edit = QStringLiteral("\b9");
    QTest::newRow("client, port edited, Close")
        << true << edit << QStringLiteral("button") << cancel << QStringLiteral("50139");
    QTest::newRow("client, port edited, title bar")
        << true << edit << QStringLiteral("titlebar") << cancel << QStringLiteral("50139");
    QTest::newRow("client, port edited, Escape")
        << true << edit << QStringLiteral("escape") << cancel << QStringLiteral("50139");
    QTest::newRow("client, letter refused")
        << true << QStringLiteral("x") << QStringLiteral("button") << ok << QStringLiteral("50134");
    QTest::newRow("client, nothing edited")
        << true << QString() << QStringLiteral("titlebar") << ok << QStringLiteral("50134");
    QTest::newRow("server port edited outside client mode")
        << false << edit << QStringLiteral("button") << ok << QStringLiteral("50139");
    QTest::newRow("port above 65535 not taken")
        << false << QStringLiteral("\b\b\b\b\b99999") << QStringLiteral("button") << ok
        << QStringLiteral("50134");
    QTest::newRow("port 0 not taken") << false << QStringLiteral("\b\b\b\b\b0")
                                      << QStringLiteral("button") << ok << QStringLiteral("50134");
}

void TestSettingsDialog::closingRules()
{
    QFETCH(bool, client);
    QFETCH(QString, typed);
    QFETCH(QString, closeBy);
    QFETCH(int, result);
    QFETCH(QString, port);

    m_form->SetClientMode(client);
    auto* field = child<TVelEdit>("tbServerPort");
    const int shown = runModal([&] {
        QTest::keyClick(field, Qt::Key_End);
        for (const QChar c : typed) {
            if (c == QLatin1Char('\b'))
                QTest::keyClick(field, Qt::Key_Backspace);
            else
                QTest::keyClicks(field, QString(c));
        }
        if (closeBy == QLatin1String("button"))
            QTest::mouseClick(child<QPushButton>("bClose"), Qt::LeftButton);
        else if (closeBy == QLatin1String("escape"))
            QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
    });
    QCOMPARE(shown, result);
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_form->AppSettings().ServerPort.text(), port);
    QCOMPARE(m_form->AppSettings().VFCallerName.text(), QStringLiteral("/sounds/name.wav"));
}

void TestSettingsDialog::invalidPortIsSaidAtOnce_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("above 65535") << QStringLiteral("99999");
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("just above") << QStringLiteral("65536");
}

void TestSettingsDialog::invalidPortIsSaidAtOnce()
{
    QFETCH(QString, typed);
    const auto problem = [this] {
        QStringList texts;
        for (const QLabel* label : m_dialog->findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains(QStringLiteral("65535")))
                texts << label->text();
        return texts.join(QLatin1Char('|'));
    };
    m_dialog->show();
    QCOMPARE(problem(), QString());
    auto* field = child<TVelEdit>("tbServerPort");
    field->selectAll();
    QTest::keyClicks(field, typed);
    QCOMPARE(problem(), QStringLiteral("Not a valid port (1 to 65535): ") + typed);
    // Mended to a valid port, the message goes.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("65535"));
    QCOMPARE(problem(), QString());
    m_dialog->hide();
}

void TestSettingsDialog::restartNeededLastsOneShowing()
{
    m_form->SetClientMode(true);
    const QString other = AppFolder() + QStringLiteral("other.wav");
    QFile(other).open(QIODevice::WriteOnly);
    FileDialogSeen seen;
    const auto answer = answerFileDialog(other, &seen, 2); // above the dialog's own loop
    auto* field = child<TVelEdit>("tbServerPort");
    // A file dialog between the edit and the close must not forget the edit.
    QCOMPARE(runModal([&] {
                 QTest::keyClick(field, Qt::Key_Backspace);
                 QTest::mouseClick(child<QPushButton>("bSelectVFCallerName"), Qt::LeftButton);
             }),
             int(QDialog::Rejected));
    QCOMPARE(m_form->AppSettings().VFCallerName.text(), other);
    // Showing it again starts afresh; the field keeps what was closed. Its owner hears
    // that the preferences' help page is the one F1 opens now.
    QSignalSpy helpTopic(m_dialog.get(), &TfSettings::helpTopicShown);
    QCOMPARE(runModal([] {}), int(QDialog::Accepted));
    QCOMPARE(field->text(), QStringLiteral("5013"));
    QVERIFY(!helpTopic.isEmpty());
}

void TestSettingsDialog::closingCopiesFieldsCutToCapacity()
{
    const QString longName = QString(300, QLatin1Char('n'));
    const QString longModem = QStringLiteral("/dev/") + QString(150, QLatin1Char('m'));
    runModal([&] {
        child<TVelEdit>("tbVFCallerName")->setText(longName);
        child<TVelEdit>("tbVFCallerNumber")->setText(QStringLiteral("ä") + longName);
        child<TVelComboBox>("cbModems")->setEditText(longModem);
        child<TVelComboBox>("cbDirectories")->setCurrentIndex(1);
        child<QCheckBox>("cbSpeakCallerInformation")->click();
        child<QRadioButton>("rbServer")->click();
    });
    const TAppSettings& s = m_form->AppSettings();
    QCOMPARE(s.VFCallerName.text(), longName.left(250));
    QCOMPARE(s.VFCallerNumber.text(), QStringLiteral("ä") + longName.left(249));
    QCOMPARE(s.Modem.text(), longModem.left(100));
    QCOMPARE(s.Directory.text(), QStringLiteral("Das Telefonbuch"));
    QCOMPARE(s.SpeakCallerInfo, 0);
    QCOMPARE(s.Mode, 2);

    // No mode item chosen is stored as -1.
    m_form->AppSettings().Mode = 7;
    m_dialog->Fill();
    runModal([] {});
    QCOMPARE(m_form->AppSettings().Mode, -1);
}

void TestSettingsDialog::closingKeepsWhatTheDialogDoesNotShow()
{
    // The dialog hands back the record it was given: the values it does not show stay,
    // and so does what the start-up read, which the exit writes back.
    const auto removeFile = qScopeGuard([] { QFile::remove(SettingsFilePath()); });
    WriteSetting(QStringLiteral("MQTTTLS"), QStringLiteral("1"));
    WriteSetting(QStringLiteral("MQTTHost"), QStringLiteral("broker.example"));
    m_form->AppSettings().Load({Setting::MQTTTLS, Setting::MQTTHost, Setting::Mode});
    m_form->AppSettings().ServerAddress = QStringLiteral("10.0.0.5");
    runModal([&] { child<QRadioButton>("rbPassive")->click(); });
    const TAppSettings& s = m_form->AppSettings();
    QCOMPARE(s.Mode, 1);
    QCOMPARE(s.MQTTTLS, 1);
    QCOMPARE(s.MQTTHost.text(), QStringLiteral("broker.example"));
    QCOMPARE(s.ServerAddress.text(), QStringLiteral("10.0.0.5"));
    QVERIFY(s.WasLoaded(Setting::Mode) && s.WasLoaded(Setting::MQTTHost));
    QVERIFY(!s.WasLoaded(Setting::Modem));
}

void TestSettingsDialog::unlistedLineAndDirectoryAreKept()
{
    // The stored directory in other letter case is selected; the stored device is shown
    // although no line is listed (a client, or a modem unplugged at start).
    auto* directories = child<TVelComboBox>("cbDirectories");
    QCOMPARE(directories->currentText(), QStringLiteral("Yellow"));
    QCOMPARE(child<TVelComboBox>("cbModems")->currentText(), QStringLiteral("/dev/ttyS7"));

    m_form->AppSettings().Directory = QStringLiteral("Gone");
    m_dialog->Fill();
    QCOMPARE(directories->currentIndex(), -1);
    runModal([] {});
    QCOMPARE(m_form->AppSettings().Directory.text(), QStringLiteral("Gone"));
    QCOMPARE(m_form->AppSettings().Modem.text(), QStringLiteral("/dev/ttyS7"));
}

void TestSettingsDialog::notifyCheckBox()
{
    auto* notify = child<QCheckBox>("cbNotify");
    QVERIFY(notify->isChecked()); // on unless stored off
    runModal([&] { notify->click(); });
    QCOMPARE(m_form->AppSettings().Notify, 0);
    QCOMPARE(ReadSetting(QStringLiteral("Notify"), QString()), QStringLiteral("0")); // at once

    m_dialog->Fill();
    QVERIFY(!notify->isChecked());
    runModal([&] { notify->click(); });
    QCOMPARE(m_form->AppSettings().Notify, 1);
}

void TestSettingsDialog::speakCheckBoxGreysVoiceFields()
{
    m_dialog->show(); // a check box takes clicks only where it is drawn
    auto* speak = child<QCheckBox>("cbSpeakCallerInformation");
    const QList<QWidget*> fields{
        child<QWidget>("tbVFCallerName"), child<QWidget>("tbVFCallerNumber"),
        child<QWidget>("bSelectVFCallerName"), child<QWidget>("bSelectVFCallerNumber")};
    for (QWidget* w : fields)
        QVERIFY(w->isEnabled());
    QTest::mouseClick(speak, Qt::LeftButton);
    for (QWidget* w : fields)
        QVERIFY(!w->isEnabled());
    QCOMPARE(child<TVelEdit>("tbVFCallerName")->text(), QStringLiteral("/sounds/name.wav"));

    m_form->AppSettings().SpeakCallerInfo = 0;
    m_dialog->Fill();
    for (QWidget* w : fields)
        QVERIFY(!w->isEnabled());
    QTest::mouseClick(speak, Qt::LeftButton);
    for (QWidget* w : fields)
        QVERIFY(w->isEnabled());
}

void TestSettingsDialog::voiceFileChoice_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("before"); // the field's text, under AppFolder unless empty
    QTest::addColumn<QString>("answer"); // the file chosen, under AppFolder; empty cancels
    QTest::addColumn<QString>("folder"); // where the dialog opens, under AppFolder
    QTest::addColumn<QString>("expected");

    // The voice files that ship are where the choice starts.
    QTest::newRow("empty field: the shipped files")
        << QStringLiteral("bSelectVFCallerName") << QStringLiteral("tbVFCallerName") << QString()
        << QStringLiteral("sounds/en-call-from.wav") << QStringLiteral("sounds")
        << QStringLiteral("sounds/en-call-from.wav");
    QTest::newRow("file gone: the shipped files, cancelled")
        << QStringLiteral("bSelectVFCallerNumber") << QStringLiteral("tbVFCallerNumber")
        << QStringLiteral("gone/number.wav") << QString() << QStringLiteral("sounds")
        << QStringLiteral("gone/number.wav");
    // A file that is there: the dialog opens at it.
    QTest::newRow("own file: opens at it")
        << QStringLiteral("bSelectVFCallerNumber") << QStringLiteral("tbVFCallerNumber")
        << QStringLiteral("mine/ring.WAV") << QStringLiteral("sounds/en-number.wav")
        << QStringLiteral("mine") << QStringLiteral("sounds/en-number.wav");
}

void TestSettingsDialog::voiceFileChoice()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, before);
    QFETCH(QString, answer);
    QFETCH(QString, folder);
    QFETCH(QString, expected);

    for (const char* f : {"sounds/en-call-from.wav", "sounds/en-number.wav", "mine/ring.WAV"}) {
        const QString path = AppFolder() + QLatin1String(f);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("RIFF");
    }
    const auto inHome = [](const QString& p) {
        return p.isEmpty() ? p : AppFolder() + p;
    };
    auto* edit = m_dialog->findChild<TVelEdit*>(field);
    edit->setText(inHome(before));

    FileDialogSeen seen;
    {
        const auto answering = answerFileDialog(inHome(answer), &seen);
        QTest::mouseClick(m_dialog->findChild<QPushButton*>(button), Qt::LeftButton);
    }
    // A dialog that opens a file that is there, not one that saves.
    QCOMPARE(seen.acceptMode, QFileDialog::AcceptOpen);
    QCOMPARE(seen.fileMode, QFileDialog::ExistingFile);
    QCOMPARE(seen.folder, canonical(inHome(folder)));
    if (QFileInfo(inHome(before)).isFile())
        QCOMPARE(seen.selected.value(0), inHome(before));
    QVERIFY2(seen.filters.first().contains(QLatin1String("*.wav")),
             qPrintable(seen.filters.first()));
    QCOMPARE(edit->text(), inHome(expected));
}

void TestSettingsDialog::modeAppliesLayoutAtOnceAndSettingOnClose()
{
    QVERIFY(child<QRadioButton>("rbActive")->isChecked());
    runModal([&] {
        QTest::mouseClick(child<QRadioButton>("rbPassive"), Qt::LeftButton);
        QCOMPARE(m_view->layouts, QList<int>{1});
        QCOMPARE(m_form->OperatingMode(), 0); // a call now still follows the old mode
        QTest::mouseClick(child<QRadioButton>("rbServer"), Qt::LeftButton);
        QCOMPARE(m_view->layouts, (QList<int>{1, 2}));
        QTest::mouseClick(child<QRadioButton>("rbPassive"), Qt::LeftButton);
    });
    QCOMPARE(m_form->OperatingMode(), 1);
}

void TestSettingsDialog::startOnLine(ModemSim& sim)
{
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    qputenv("RINGTELL_LINES", sim.path().toUtf8());
    WriteSetting(QStringLiteral("Modem"), QString());
    m_dialog.reset();
    m_form.reset();
    m_form = std::make_unique<TRingtellForm>();
    m_form->SetView(m_view.get());
    m_form->FormCreate({});
    m_dialog = std::make_unique<TfSettings>(*m_form);
    m_dialog->Fill();
}

void TestSettingsDialog::lineChoiceReopensTheLine()
{
    ModemSim sim;
    startOnLine(sim);
    QVERIFY(m_form->amTapi()->LineOpen());

    auto* modems = child<TVelComboBox>("cbModems");
    QCOMPARE(modems->currentText(), sim.path());
    QCOMPARE(modems->currentIndex(), modems->findText(sim.path()));
    m_view->tray.clear();
    Q_EMIT modems->activated(modems->currentIndex()); // the person picks the line again
    QVERIFY(m_form->amTapi()->LineOpen());
    QCOMPARE(m_view->notices.size(), 0);
    QCOMPARE(m_view->tray.size(), 1);
    QCOMPARE(m_view->tray.first().image, 0);
    QCOMPARE(m_view->tray.first().tip, QStringLiteral("Ringtell"));
    QCOMPARE(m_form->AppSettings().Modem.text(), sim.path()); // the setting waits for the close
}

void TestSettingsDialog::typedSourceUrlOpensOnEnter()
{
    ModemSim source({QStringLiteral("--mode"), QStringLiteral("ncid")});
    QVERIFY2(source.start(), qPrintable(source.error()));
    auto* modems = child<TVelComboBox>("cbModems");
    m_dialog->show();
    modems->setFocus();
    modems->lineEdit()->selectAll();
    // Nothing is tried while the address is being typed; Enter opens it.
    QTest::keyClicks(modems->lineEdit(), source.path());
    QCOMPARE(m_view->notices.size(), 0);
    QVERIFY(!m_form->amTapi()->LineOpen());
    QTest::keyClick(modems->lineEdit(), Qt::Key_Return);
    QVERIFY2(m_form->amTapi()->LineOpen(),
             qPrintable(m_view->notices.isEmpty() ? QString() : m_view->notices.first().text));
    QCOMPARE(m_form->amTapi()->LineName(), source.path());
    QCOMPARE(modems->currentText(), source.path());
}

void TestSettingsDialog::typedLineIsCheckedAtOnce_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a device that is not there")
        << QStringLiteral("no-such-tty") << QStringLiteral("msgDeviceMissing");
    QTest::newRow("a full path that is not there")
        << QStringLiteral("/dev/ttyNoSuchUSB9") << QStringLiteral("msgDeviceMissing");
    QTest::newRow("a folder") << QStringLiteral("{home}") << QStringLiteral("msgNotADevice");
    QTest::newRow("a plain file") << QStringLiteral("{home}plain")
                                  << QStringLiteral("msgNotADevice");
}

void TestSettingsDialog::typedLineIsCheckedAtOnce()
{
    QFETCH(QString, typed);
    QFETCH(QString, reason);
    typed.replace(QStringLiteral("{home}"), AppFolder());
    QFile plain(AppFolder() + QStringLiteral("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // A line is open: the person is mending its name.
    ModemSim sim;
    startOnLine(sim);
    QVERIFY(m_form->amTapi()->LineOpen());
    m_view->tray.clear();

    const QString expected =
        LanguageText(QStringLiteral("msgLineCannotOpen")) + LanguageText(reason);
    const auto said = [](const TfSettings* dialog) {
        QStringList texts;
        for (const QLabel* label :
             dialog->findChild<QGroupBox*>(QStringLiteral("pModem"))->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                texts << label->text();
        return texts.join(QLatin1Char('|'));
    };
    auto* modems = child<TVelComboBox>("cbModems");
    m_dialog->show();
    QCOMPARE(said(m_dialog.get()), QString());
    modems->setFocus();
    modems->lineEdit()->selectAll();
    QTest::keyClicks(modems->lineEdit(), typed);
    QCOMPARE(said(m_dialog.get()), expected);
    // Typing tried no line and left the open one alone; nor does Enter try this name.
    QTest::keyClick(modems->lineEdit(), Qt::Key_Return);
    QCOMPARE(m_view->notices.size(), 0);
    QCOMPARE(m_view->tray.size(), 0);
    QVERIFY(m_form->amTapi()->LineOpen());
    QCOMPARE(m_form->amTapi()->LineName(), sim.path());

    // Closing keeps the name (a modem may be plugged in later). After a restart, which
    // tells of the line that did not open, the preferences say again what is wrong.
    m_dialog->close();
    QCOMPARE(m_form->AppSettings().Modem.text(), typed);
    m_form->ExitApplication();
    m_dialog.reset();
    m_form.reset();
    m_form = std::make_unique<TRingtellForm>();
    m_form->SetView(m_view.get());
    m_form->FormCreate({});
    QCOMPARE(m_view->notices.size(), 1);
    m_view->notices.clear();
    m_view->tray.clear();
    m_dialog = std::make_unique<TfSettings>(*m_form);
    m_dialog->Fill();
    m_dialog->show();
    QCOMPARE(said(m_dialog.get()), expected);

    // Mended to a line that is there, the message goes, and Enter opens that line.
    modems = child<TVelComboBox>("cbModems");
    modems->setFocus();
    modems->lineEdit()->selectAll();
    QTest::keyClicks(modems->lineEdit(), sim.path());
    QCOMPARE(said(m_dialog.get()), QString());
    QTest::keyClick(modems->lineEdit(), Qt::Key_Return);
    QCOMPARE(m_view->notices.size(), 0);
    QCOMPARE(m_view->tray.size(), 1);
    QCOMPARE(m_view->tray.first().image, 0);
    QVERIFY(m_form->amTapi()->LineOpen());
    QCOMPARE(modems->currentText(), sim.path());
    m_dialog->hide();
}

void TestSettingsDialog::directoryChoiceWithoutLineIsReported()
{
    // No line listed, so the directory box's shared handler cannot re-open one.
    auto* directories = child<TVelComboBox>("cbDirectories");
    directories->setFocus();
    QTest::keyClick(directories, Qt::Key_Up);
    QCOMPARE(m_view->notices.size(), 1);
    QVERIFY(m_view->notices.first().warning);
    QVERIFY2(m_view->notices.first().text.contains(QLatin1String("no line"), Qt::CaseInsensitive),
             qPrintable(m_view->notices.first().text));
    QCOMPARE(m_view->tray.size(), 1);
    QCOMPARE(m_view->tray.first().image, 1);
    QCOMPARE(m_view->tray.first().tip, QStringLiteral("Modem not available"));
    QCOMPARE(m_form->AppSettings().Directory.text(), QStringLiteral("yellow")); // taken on close
}

void TestSettingsDialog::clientHidesLineGroups()
{
    m_dialog->HideLinePreferences();
    m_dialog->show();
    QVERIFY(child<QGroupBox>("pModem")->isHidden());
    QVERIFY(child<QGroupBox>("pDirectory")->isHidden());
    QVERIFY(child<QGroupBox>("pVoice")->isVisible());
    QVERIFY(m_dialog->width() >= 241 && m_dialog->height() >= 431);
    m_dialog->close();
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
