#include "core/TRingtellForm.h"

#include "announce/TAnnouncer.h"
#include "common/CallerNumber.h"
#include "common/Rt_common.h"
#include "core/RingtellView.h"
#include "core/TDesktopNotifier.h"
#include "language/Clanguage.h"
#include "language/QtTranslation.h"
#include "lookup/DirectoryLookup.h"
#include "settings/SettingsFiles.h"
#include "sharing/CallLine.h"
#include "sharing/TIPCServer.h"
#include "telephony/CallerIdParser.h"
#include "telephony/LineMessages.h"
#include "telephony/TamTapiPro.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>

#include <stdexcept>

namespace {

/** The flags a call server's line is handled with: number and name both valid. */
constexpr int ServerLineFlags = CallerIdParser::FlagNumber | CallerIdParser::FlagName;

/** The picture of unknown callers and of callers without a picture of their own. */
QString defaultPicture()
{
    return DataFilePath(QStringLiteral("Default.bmp"));
}

} // namespace

TRingtellForm::TRingtellForm(QObject* parent)
    : QObject(parent), m_tapi(new TamTapiPro(this)), m_announcer(new TAnnouncer(this)),
      m_notifier(new TDesktopNotifier(this))
{
    m_directoryDB.UseSchema<TDirectoryRecord>();
    connect(m_tapi, &TamTapiPro::OnCallerID, this,
            [this](const QString& number, const QString& name, int flags) {
                amTapiCallerID(number, name, flags);
            });
    connect(m_tapi, &TamTapiPro::OnCallState, this,
            [this](const QString& state) { amTapiCallState(state); });
    connect(m_tapi, &TamTapiPro::OnCallReport, this,
            [this](const TelephonyLine::Report& report) { amTapiCallReport(report); });
    // The actions come after the other outputs: their clients have the call first.
    m_outputs.add(&m_actions);
    m_progress.setOnChanged([this](const TCall& call) { m_outputs.sendCallChanged(call); });
    m_progress.setOnEnded([this](const TCall& call) { callEnded(call); });
    connect(m_tapi, &TamTapiPro::lineFault, this,
            [](const QString& text) { WriteLog(LogPriority::Error, text); });
    SetLinePortProvider([this] { return m_tapi->LineName(); });
    connect(&m_ipcClient, &TIPCClient::lineReceived, this,
            [this](const QString& line) { ProcessServerResponse(line); });
    // Events during the announcement may still change the caller: each is read when spoken.
    m_announcer->SetCaller([this] { return m_gather.current().name; },
                           [this] { return m_gather.current().number; });
    m_announcer->SetMenuSwitch([this](bool enabled) {
        if (m_view)
            m_view->SetMenuEnabled(enabled);
    });
    // A click on a call's bubble shows its caller.
    connect(m_notifier, &TDesktopNotifier::activated, this, [this] {
        if (m_view)
            m_view->ActivateWindow();
    });
    m_secTimer.setInterval(1000);
    connect(&m_secTimer, &QTimer::timeout, this, [this] { SecTimerTimer(); });
}

TRingtellForm::~TRingtellForm()
{
    // The line is closed when the controller goes, as the main window's destruction did.
    SetLinePortProvider({});
    if (m_view) {
        SetNoticeHandler({});
        SettingsFiles::setFailureHandler({});
    }
    try {
        m_tapi->setLineOpen(false);
    } catch (const std::exception&) {
    }
}

void TRingtellForm::SetView(RingtellView* view)
{
    m_view = view;
    if (m_view) {
        SetNoticeHandler(
            [this](QObject*, const QString& caption, bool warning, const QString& text) {
                if (m_view)
                    m_view->ShowNotice(caption, warning, text);
            });
        // A person's choice that could be kept nowhere is told, not lost without a word.
        SettingsFiles::setFailureHandler([this](const SettingsFailure& failure) {
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true,
                       LanguageText(QStringLiteral("msgSettingsNotStored")) + failure.reasons);
        });
    } else {
        SetNoticeHandler({});
        SettingsFiles::setFailureHandler({});
    }
}

void TRingtellForm::FormCreate(const QStringList& arguments)
{
    if (m_serviceMode)
        return;
    const QString first = arguments.value(0).toUpper();
    if (first.contains(QLatin1String("/INSTALL")) || first.contains(QLatin1String("/UNINSTALL")))
        return;
    m_clientMode = first.contains(QLatin1String("/CLIENT"));
    m_serverMode = first.contains(QLatin1String("/SERVER"));
    m_debugMode = first.contains(QLatin1String("/DEBUG"));
    m_helpTopic = QStringLiteral("idh_ringtell");
    m_arguments = arguments;
    StartApplication();
    // The desktop's Remote Setup dialog comes right after the main window.
    if (!m_terminating)
        guarded([this] { m_linkSetup.FormCreate(); });
}

void TRingtellForm::StartApplication()
{
    m_started = true;
    m_appFolder = ::AppFolder();
    m_callers.SetFileName(m_appFolder + CallerDBFileName());
    m_directoryDB.SetFileName(m_appFolder + QStringLiteral("Directories.DB"));
    m_callHistory.SetFileName(m_appFolder + QStringLiteral("Calls.log"));
    m_rules.setFolder(m_appFolder);
    guarded([this] { refreshCallerNames(); });

    // The language comes first, so every message of the start-up is in it.
    m_settings.Load({Setting::Language});
    TLanguage& language = AppLanguage();
    // Without a table of its own the installed one serves, and is left as it is.
    const QString table = DataFilePath(QStringLiteral("language.csv"));
    language.LoadTable(table, table == m_appFolder + QStringLiteral("language.csv"));
    language.SetCurrentLanguage(m_settings.Language);
    QtTranslation::follow(language);
    if (showsUi())
        m_view->TranslateWindow();

    m_settings.ServerAddress = TextAfter(m_arguments.value(1).toUpper(), QStringLiteral("/IP="));
    m_settings.Load({Setting::ServerPort});
    if (m_serverMode)
        startServer();

    m_settings.Load({Setting::Directory, Setting::VFCallerName, Setting::VFCallerNumber,
                     Setting::SpeakCallerInfo, Setting::Notify, Setting::Mode, Setting::Modem});
    if (showsUi()) {
        m_view->FillPreferences();
        ApplyModeLayout(m_settings.Mode, true);
        SetTrayIcon(RingtellView::TrayAdd, RingtellView::TrayNormal, QStringLiteral("Ringtell"));
    }

    // The contacts of an address book server, read now and then on a thread of their own.
    m_contacts.setFolder(m_appFolder);
    connect(&m_contacts, &ContactsSyncer::finished, this, &TRingtellForm::contactsSynced,
            Qt::UniqueConnection);
    m_contacts.start();

    // A client's calls come from its server; everyone else has a line of their own.
    m_secTimer.start();
    if (m_clientMode)
        connectClient();
    else
        chooseAndOpenLine();
}

void TRingtellForm::chooseAndOpenLine()
{
    // Every line that can report caller ID; the preferences offer these.
    m_usableLines.clear();
    QStringList busyLines;
    const int count = m_tapi->LineDeviceCount();
    for (int i = 0; i < count; ++i) {
        const QString line = m_tapi->GetLineName(i);
        m_tapi->setLineName(line);
        if (m_tapi->LineCapability() > 0)
            m_usableLines << line;
        else if (m_tapi->LineBusy())
            busyLines << line;
    }

    // A configured network source that cannot be reached yet (a router still starting) is
    // opened all the same: the failure is reported, and the line comes up once it answers.
    if (m_usableLines.isEmpty() && !NetworkLine::isNetworkName(m_settings.Modem)) {
        // A line that another program holds is there, only busy: say so.
        const QString text = busyLines.isEmpty() ? LanguageText(QStringLiteral("msgNoModems"))
                                                 : LanguageText(QStringLiteral("msgLineBusy")) +
                                                       busyLines.join(QStringLiteral(", "));
        if (showsUi()) {
            SetTrayIcon(RingtellView::TrayChange, RingtellView::TrayAlert, text);
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true, text);
        }
        WriteLog(LogPriority::Error, text);
    } else {
        // The stored line, else the first usable one.
        try {
            if (!m_settings.Modem.isEmpty()) {
                m_tapi->setLineName(m_settings.Modem);
            } else {
                m_tapi->setLineName(m_usableLines.first());
                // The one value stored at once: the next start opens the same line.
                m_settings.Modem = m_usableLines.first();
                m_settings.SaveNow(Setting::Modem);
            }
            m_tapi->setMediaMode(TamTapiPro::MediaModeDataModem);
            m_tapi->setCallPrivilege(TamTapiPro::PrivilegeOwnerMonitor);
            m_tapi->setLineOpen(true);
        } catch (const std::exception& e) {
            const QString line = m_tapi->LineName();
            // Said at start-up, where the person may not know where lines are chosen; the
            // daemon has no preferences window, only its settings file.
            const QString text =
                LineMessages::notOpened(line, QString::fromUtf8(e.what())) +
                (showsUi() ? LanguageText(QStringLiteral("msgChooseLineInPreferences"))
                           : QString());
            if (showsUi()) {
                ShowNotice(this, LanguageText(QStringLiteral("msgError")), true, text);
                SetTrayIcon(RingtellView::TrayChange, RingtellView::TrayAlert,
                            LanguageText(QStringLiteral("msgTheLine")) + line +
                                LanguageText(QStringLiteral("msgModemNotAvailable")));
            }
            WriteLog(LogPriority::Error, text);
        }
    }
    if (showsUi())
        m_view->FillPreferences();
}

void TRingtellForm::ExitApplication()
{
    if (m_serviceMode)
        return;
    m_terminating = true;
    // Only what the start-up read is written back: a stop during the start-up keeps the
    // stored values it had not reached yet. One write, so that a failure is told once.
    if (m_settings.WasLoaded(Setting::Language))
        m_settings.Language = AppLanguage().CurrentLanguage();
    m_settings.Save({Setting::Mode, Setting::Modem, Setting::ServerPort, Setting::Directory,
                     Setting::VFCallerName, Setting::VFCallerNumber, Setting::SpeakCallerInfo,
                     Setting::Language});
    if (m_view)
        SetTrayIcon(RingtellView::TrayRemove, RingtellView::TrayAlert, QString());
    Q_EMIT exitRequested();
}

// ---------------------------------------------------------------- incoming calls

void TRingtellForm::amTapiCallerID(const QString& number, const QString& name, int flags)
{
    CallGather::Report report = CallGather::lineReport(number, flags & CallerIdParser::FlagNumber,
                                                       flags & CallerIdParser::FlagWithheld, name,
                                                       flags & CallerIdParser::FlagName);
    m_progress.takeFacts(report);
    gatherReport(report);
}

void TRingtellForm::amTapiCallReport(const TelephonyLine::Report& report)
{
    m_progress.lineReport(report);
}

void TRingtellForm::gatherReport(const CallGather::Report& report)
{
    // A report during a handling goes into the call it continues, or waits as a call of
    // its own; the handling in progress picks it up.
    const quint64 callId = m_gather.add(report, m_callHandlerBusy);
    if (!report.call.fromServer)
        m_progress.gathered(callId);
    if (m_callHandlerBusy) {
        // The caller in hand is complete now: nothing more is waited for.
        if (m_gatherWait && m_gather.gatherLeftMs() == 0)
            m_gatherWait->quit();
        return;
    }
    m_callHandlerBusy = true;
    struct BusyGuard
    {
        bool& busy;
        ~BusyGuard() { busy = false; }
    } guard{m_callHandlerBusy};

    do {
        guarded([&] { handleCall(); });
        // A call that ended while it was in hand leaves "NO DATA" behind.
        m_gather.finishCurrent();
    } while (m_gather.next());
}

void TRingtellForm::handleCall()
{
    waitForGather();

    // A caller the line gave no name is looked up before anyone hears of the call. A
    // withheld number is not: the directory would be asked for nothing, or for a number
    // the caller chose to keep to themselves.
    TCall& gathered = m_gather.current();
    gathered.directoryName.clear();
    // A number from a call server is asked for as that server showed it.
    const QString asked = gathered.fromServer ? gathered.number : gathered.digits;
    if (m_settings.Directory.text() != QLatin1String("(NONE)") && !gathered.hasName() &&
        !gathered.withheld && !gathered.digits.trimmed().isEmpty()) {
        const QString found = CutText(DirectoryLookup(asked), TCallerRecord::NameLength).trimmed();
        // The lookup waits with the event loop running: the call may have moved on.
        TCall& call = m_gather.current();
        call.directoryName = found;
        call.name = found;
    }

    // The call as everyone takes it from here on: one stored caller, one time, one line.
    TCall call = m_gather.current();
    const QList<TCallerRecord> matches = storedCallersOf(call.number);
    call.storedName = matches.isEmpty() ? QString() : matches.last().CallerName;
    call.blocked = m_rules.verdict(call) == CallRules::Verdict::Blocked;
    call.time = QDateTime::currentDateTime();
    // A call passed on from a call server has no line of ours.
    if (!m_clientMode)
        call.line = m_tapi->LineName();
    m_gather.current().time = call.time;
    m_gather.current().line = call.line;
    m_gather.current().lineLabel = call.lineLabel;

    // Clients get the call before anything is shown here.
    if (m_serverMode)
        BroadcastCall(call);
    recordCall(call);
    Q_EMIT callReported(call);
    // From here on what the line tells of the call goes out at once, its end too.
    m_progress.handedOn(call);
    // Nobody is disturbed by a blocked caller: no window, voice, link or bubble. A line
    // that can hangs up on it when BlockAction asks for that; the others let it ring.
    if (call.blocked) {
        if (!m_clientMode)
            m_tapi->rejectBlocked(call.lineCall);
        return;
    }

    if (m_serviceMode)
        return;

    switch (m_settings.Mode) {
    case ModeActive: {
        if (m_view)
            m_view->ShowWindow();
        // The call takes the boxes: an edit in them is gone, and the person is told.
        const QString discarded = m_editing && m_view ? m_view->CallerNameText() : QString();
        displayCall(call, matches);
        if (m_view) {
            m_view->ReleaseEditFocus();
            if (!discarded.isEmpty())
                m_view->ShowConfirmation(LanguageText(QStringLiteral("msgEditDiscarded")) +
                                         discarded);
        }
        // The bubble comes with the window; the announcement may take a while.
        notifyCaller(call);
        AnnounceCaller();
        break;
    }
    case ModePassive:
        RunApplicationLink(call);
        break;
    default:
        break;
    }
}

void TRingtellForm::waitForGather()
{
    // Further events of the same call (a name after its number) arrive meanwhile, until
    // its caller is complete or the gather's time is up.
    const int left = m_gather.gatherLeftMs();
    if (left <= 0)
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(left);
    m_gatherWait = &loop;
    loop.exec();
    m_gatherWait = nullptr;
}

bool TRingtellForm::IsStoredNumber(const QString& number)
{
    return !storedCallersOf(number).isEmpty();
}

QList<TCallerRecord> TRingtellForm::storedCallersOf(const QString& number)
{
    if (number.isEmpty())
        return {};
    try {
        return m_callers.FindAllByNumber(number);
    } catch (const std::exception& error) {
        // The call goes on as one of an unknown caller.
        WriteLog(LogPriority::Error,
                 QStringLiteral("Caller list not read for the caller's name: ") +
                     QString::fromUtf8(error.what()));
        return {};
    }
}

void TRingtellForm::displayCall(const TCall& call, const QList<TCallerRecord>& matches)
{
    // Every match is shown in turn: the last one, the call's stored caller, stays.
    bool shown = false;
    for (const TCallerRecord& match : matches)
        shown = DisplayRecord(match.CallerName) || shown;
    if (!shown)
        showUnknownCaller(call.name, call.number);
}

void TRingtellForm::showUnknownCaller(const QString& name, const QString& number)
{
    m_editing = false;
    showPicture(defaultPicture());
    if (!m_view)
        return;
    m_view->SetCallerNameText(name);
    m_view->SetCallerIDText(number);
    m_view->SetEditButtonsVisible(true);
}

void TRingtellForm::amTapiCallState(const QString& state)
{
    if (state != QLatin1String("IDLE"))
        return;
    // During a handling the values wait until the call in hand has gone out.
    m_gather.end(m_callHandlerBusy);
}

bool TRingtellForm::DisplayRecord(const QString& nameArgument)
{
    // Callers pass entries of the name list, which the refill below replaces.
    const QString name = nameArgument;
    CallerDB().SetOpen(false);
    refreshCallerNames();
    const std::optional<TCallerRecord> record = m_callers.Find(name);
    if (!record)
        return false;
    QString picture = m_callers.CallerPictureFile(name);
    // Callers without a picture file are common (added with the command-line tool, a
    // picture deleted by hand, a name that cannot be a file name): they get the default
    // one. A picture that is there but cannot be read is still reported.
    if (picture.isEmpty() || !QFile::exists(picture))
        picture = defaultPicture();
    showPicture(picture);
    if (m_view) {
        m_view->SetCallerNameText(record->CallerName);
        m_view->SetCallerIDText(record->CallerID);
        m_view->SetEditButtonsVisible(false);
    }
    m_currentRecordName = record->CallerName;
    m_editing = false;
    return true;
}

void TRingtellForm::Test1Click()
{
    amTapiCallerID(QString::fromLatin1(TestNumber), QString(), ServerLineFlags);
}

void TRingtellForm::callEnded(const TCall& ended)
{
    m_outputs.sendCallEnded(ended);
    // What the line told of the end completes the call in the history.
    if (!m_callHistory.FileName().isEmpty() &&
        !m_callHistory.AppendEnd(TCallEntry::FromCall(ended)))
        WriteLog(LogPriority::Error, m_callHistory.ErrorString());
}

void TRingtellForm::recordCall(const TCall& call)
{
    // Before the start-up has named the data folder there is no history to write to.
    if (m_callHistory.FileName().isEmpty())
        return;
    // A client sharing its data folder with its server finds the call recorded already.
    const auto duplicates =
        m_clientMode ? TCallHistory::Duplicates::SkipRecorded : TCallHistory::Duplicates::Record;
    if (!m_callHistory.Append(TCallEntry::FromCall(call), duplicates))
        WriteLog(LogPriority::Error, m_callHistory.ErrorString());
}

void TRingtellForm::ShowCall(const TCallEntry& call)
{
    if (!m_view)
        return;
    // Picked in the Calls window: the caller's window comes over it.
    m_view->ActivateWindow();
    guarded([&] {
        const QList<TCallerRecord> matches = storedCallersOf(call.Number);
        if (!matches.isEmpty() && DisplayRecord(matches.last().CallerName))
            return;
        showUnknownCaller(call.Name, call.Number);
    });
}

QString TRingtellForm::DirectoryLookup(const QString& number)
{
    return ::DirectoryLookup(m_directoryDB, m_inetCom, m_settings.Directory, number);
}

DirectoryUpdateResult TRingtellForm::UpdateDirectoryList()
{
    return ::UpdateDirectoryList(m_inetCom, m_directoryDB, TUpdateServer::FromSettings());
}

void TRingtellForm::AnnounceCaller()
{
    m_announcer->AnnounceCaller(m_settings);
}

void TRingtellForm::notifyCaller(const TCall& call)
{
    if (!m_settings.Notify)
        return;
    m_notifier->Notify(call.callerName(), call.number,
                       m_view ? m_view->NotificationPicture() : TRawImage());
}

// ---------------------------------------------------------------- call sharing

void TRingtellForm::startServer()
{
    if (showsUi()) {
        m_view->ShowStatus(LanguageText(QStringLiteral("msgStartingServer")));
        WaitWithMessages(200);
    }
    // NCID clients get the last calls of the history as their call log.
    m_outputs.ncid().setCallHistory(&m_callHistory);
    for (const QString& text : m_outputs.start(m_settings)) {
        if (showsUi())
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true, text);
        WriteLog(LogPriority::Error, text);
    }
    if (showsUi())
        m_view->ShowStatus(QString());
}

bool TRingtellForm::connectToServer()
{
    QString error;
    if (!m_ipcClient.connectToServer(m_settings.ServerAddress, m_settings.ServerPort, &error)) {
        // An address or port the socket refuses: the general error report, no waiting.
        reportError(error);
        return false;
    }
    m_ipcClient.waitWhileConnecting([this] { return m_terminating; });
    return true;
}

void TRingtellForm::connectClient()
{
    if (showsUi())
        m_view->HideLinePreferences();
    if (!connectToServer() || m_terminating)
        return;
    if (m_ipcClient.state() != TIPCClient::State::Connected)
        ShowNotice(this, LanguageText(QStringLiteral("msgError")), true,
                   LanguageText(QStringLiteral("msgNoServerAvailable")) + m_settings.ServerAddress +
                       QLatin1Char(':') + m_settings.ServerPort);
}

void TRingtellForm::BroadcastCall(const TCall& call)
{
    m_outputs.sendCall(call);
}

void TRingtellForm::ProcessServerResponse(const QString& line)
{
    QString number, name;
    if (!ParseCallLine(line, &number, &name))
        return;
    // The server sends the texts it shows; what they stand for is read back once, here.
    TCall sent = CallOfLine(number, name);
    sent.fromServer = true;
    // A server line always tells both.
    gatherReport(CallGather::Report{sent, true, true});
}

void TRingtellForm::SecTimerTimer()
{
    ++m_reconnectTicks;
    if (m_reconnectTicks != 60 || !m_clientMode)
        return;
    m_reconnectTicks = 0;
    if (m_ipcClient.state() != TIPCClient::State::Connected) {
        SetTrayIcon(RingtellView::TrayChange, RingtellView::TrayAlert,
                    QStringLiteral("No server availabe on IP=") + m_settings.ServerAddress +
                        QLatin1Char(':') + m_settings.ServerPort);
        if (!connectToServer() || m_terminating)
            return;
    }
    if (m_ipcClient.state() == TIPCClient::State::Connected)
        SetTrayIcon(RingtellView::TrayChange, RingtellView::TrayNormal, QStringLiteral("Ringtell"));
}

// ---------------------------------------------------------------- application links

void TRingtellForm::RunApplicationLink(const TCall& call)
{
    m_linkRunner.RunApplicationLink(m_linkSetup.Link(), call.number, call.name);
}

// ---------------------------------------------------------------- record editing

void TRingtellForm::NewClick()
{
    guarded([this] {
        showPicture(defaultPicture());
        if (m_view) {
            m_view->SetCallerNameText(LanguageText(QStringLiteral("msgNewCallerName")));
            m_view->SetCallerIDText(LanguageText(QStringLiteral("msgNewCallerID")));
        }
        tbCallerIDChange();
    });
}

void TRingtellForm::Delete1Click()
{
    if (!m_view)
        return;
    guarded([this] {
        const QString text = m_view->CallerNameText();
        if (!m_view->Confirm(LanguageText(QStringLiteral("msgConfirm")),
                             LanguageText(QStringLiteral("msgDeleteEntryFor")) + text))
            return;
        if (m_callers.Remove(text))
            refreshCallerNames();
        if (!m_callerNames.isEmpty()) {
            DisplayRecord(m_callerNames.first());
        } else {
            // Nothing left to show: the window goes back to how it starts.
            showPicture(defaultPicture());
            m_view->SetCallerNameText(LanguageText(QStringLiteral("msgUnknownCaller")));
            m_view->SetCallerIDText(LanguageText(QStringLiteral("msgNotTransmitted")));
            m_view->SetEditButtonsVisible(false);
            m_currentRecordName.clear();
        }
    });
}

void TRingtellForm::cbCallerNameChange(const QString& text)
{
    guarded([&] {
        const bool listed =
            std::any_of(m_callerNames.cbegin(), m_callerNames.cend(), [&](const QString& n) {
                return n.compare(text, Qt::CaseInsensitive) == 0;
            });
        if (!listed) {
            m_editing = true;
            if (m_view)
                m_view->SetEditButtonsVisible(true);
        } else {
            DisplayRecord(text);
        }
    });
}

void TRingtellForm::tbCallerIDChange()
{
    m_editing = true;
    if (m_view)
        m_view->SetEditButtonsVisible(true);
}

void TRingtellForm::bSaveToDatabaseClick()
{
    if (!m_view)
        return;
    guarded([this] {
        const QString nameText = m_view->CallerNameText();
        const QString idText = m_view->CallerIDText();
        const TCallerRecord record = CallerBook::RecordOf(nameText, idText);
        if (idText.isEmpty()) {
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true,
                       LanguageText(QStringLiteral("msgInvalidCallerID")));
            return;
        }
        // The name also names the picture file: the caller book's rule keeps it inside
        // AppFolder and off the program's own files (a name from a caller-ID line or a
        // server can hold anything).
        if (const auto problem = CallerBook::CheckName(nameText);
            problem != CallerBook::NameProblem::None) {
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true,
                       CallerBook::NameRefusal(nameText, problem));
            return;
        }
        const bool exists = m_callers.Contains(record.CallerName);
        CallerDB().SetOpen(false);
        if (exists) {
            CallerDB().UpdRecord(record.CallerName, record);
            // A stored caller keeps its picture file unless the person gave it a new picture.
            if (m_picturePending)
                savePicture(m_callers.CallerPictureFile(nameText));
        } else {
            CallerDB().AddRecord(record);
            savePicture(m_callers.PictureFile(nameText));
        }
        m_picturePending = false;
        m_editing = false;
        refreshCallerNames();
        m_view->SetEditButtonsVisible(false);
        if (!exists)
            m_view->ShowConfirmation(LanguageText(QStringLiteral("msgCallerSaved")) +
                                     record.CallerName);
    });
}

void TRingtellForm::bCancelChangesClick()
{
    guarded([this] { DisplayRecord(m_currentRecordName); });
}

void TRingtellForm::BlockNumber(const QString& number, bool block)
{
    guarded([&] {
        QString error;
        if (!(block ? m_rules.blockNumber(number, &error)
                    : m_rules.unblockNumber(number, &error))) {
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true, error);
            return;
        }
        if (m_view)
            m_view->ShowConfirmation(LanguageText(block ? QStringLiteral("msgNumberBlocked")
                                                        : QStringLiteral("msgNumberUnblocked")) +
                                     CallRules::numberEntry(number));
    });
}

void TRingtellForm::CallerListChanged()
{
    guarded([this] {
        CallerDB().SetOpen(false);
        refreshCallerNames();
    });
}

void TRingtellForm::SyncContacts1Click()
{
    const bool started = m_contacts.syncNow();
    if (!m_view)
        return;
    if (started || m_contacts.running())
        m_view->ShowConfirmation(LanguageText(QStringLiteral("msgSyncRunning")));
    else
        m_view->ShowNotice(LanguageText(QStringLiteral("msgInformation")), false,
                           LanguageText(QStringLiteral("msgSyncNotSet")));
}

void TRingtellForm::contactsSynced(const ContactSyncResult& result, bool manual)
{
    const bool changed = result.added + result.updated + result.removed > 0;
    if (changed)
        CallerListChanged();
    if (showsUi() && (manual || changed))
        m_view->ShowConfirmation(result.shortText());
}

void TRingtellForm::PictureChanged()
{
    if (!m_view)
        return;
    guarded([this] {
        const QString name = m_view->CallerNameText();
        CallerDB().SetOpen(false);
        if (!m_callers.Contains(name)) {
            // A caller still to be saved: the picture goes with the record.
            m_picturePending = true;
            m_view->SetEditButtonsVisible(true);
            return;
        }
        const QString file = m_callers.CallerPictureFile(name);
        if (file.isEmpty()) {
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true,
                       LanguageText(QStringLiteral("msgInvalidCallerName")));
            return;
        }
        savePicture(file);
        m_picturePending = false;
        m_view->ShowConfirmation(LanguageText(QStringLiteral("msgPictureSaved")) +
                                 m_callers.StoredSpelling(name));
    });
}

// ---------------------------------------------------------------- window shell

void TRingtellForm::FormShow()
{
    m_helpTopic = QStringLiteral("idh_ringtell");
    FormActivate();
}

void TRingtellForm::FormActivate()
{
    guarded([this] {
        const QStringList names = m_callers.Names();
        if (!names.isEmpty())
            m_currentRecordName = names.first();
    });
}

void TRingtellForm::FormDeactivate()
{
    m_settings.Language = AppLanguage().CurrentLanguage();
}

void TRingtellForm::FormCloseQuery()
{
    if (m_view)
        m_view->SetEditButtonsVisible(false);
}

void TRingtellForm::Open1Click()
{
    if (!m_view)
        return;
    m_view->ShowWindow();
    guarded([this] {
        if (!m_callerNames.isEmpty())
            DisplayRecord(m_callerNames.first());
    });
}

void TRingtellForm::ApplyModeLayout(int mode, bool atStartup)
{
    if (m_view && (mode == ModeActive || mode == ModePassive || mode == ModeServer))
        m_view->ApplyModeLayout(mode, atStartup);
}

QString TRingtellForm::CurrentLineName() const
{
    return m_tapi ? m_tapi->LineName() : QString();
}

QStringList TRingtellForm::DirectoryNames()
{
    // A list that cannot be read offers nothing; the log says why.
    try {
        return m_directoryDB.GetRecordList();
    } catch (const std::exception& e) {
        WriteLog(LogPriority::Error, QString::fromUtf8(e.what()));
        return {};
    }
}

void TRingtellForm::ChangeLine(const QString& lineName)
{
    try {
        m_tapi->setLineOpen(false);
        WaitWithMessages(100);
        m_tapi->setMediaMode(TamTapiPro::MediaModeDataModem);
        m_tapi->setCallPrivilege(TamTapiPro::PrivilegeOwnerMonitor);
        if (lineName.isEmpty())
            throw std::runtime_error("no line is selected");
        m_tapi->setLineName(lineName);
        WaitWithMessages(100);
        m_tapi->setLineOpen(true);
    } catch (const std::exception& e) {
        ShowNotice(this, LanguageText(QStringLiteral("msgError")), true,
                   LineMessages::notOpened(m_tapi->LineName(), QString::fromUtf8(e.what())));
        SetTrayIcon(RingtellView::TrayChange, RingtellView::TrayAlert,
                    LanguageText(QStringLiteral("msgModemNotAvailableTip")));
        try {
            m_tapi->setLineOpen(false);
        } catch (const std::exception&) {
        }
    }
    if (m_tapi->LineOpen())
        SetTrayIcon(RingtellView::TrayChange, RingtellView::TrayNormal, QStringLiteral("Ringtell"));
}

QString TRingtellForm::LineProblem(const QString& lineName) const
{
    return LineMessages::problem(lineName);
}

void TRingtellForm::ApplyPreferences(const TAppSettings& values)
{
    // Notify is stored when it changes, not at exit: the settings file of someone who
    // never touches it stays as it was. The rest waits for the exit.
    const bool notifyChanged = values.Notify != m_settings.Notify;
    m_settings = values;
    if (notifyChanged)
        m_settings.SaveNow(Setting::Notify);
}

bool TRingtellForm::SetTrayIcon(int action, int image, const QString& tip)
{
    return m_view ? m_view->SetTrayIcon(action, image, CutText(tip, 63)) : false;
}

QUrl TRingtellForm::HelpUrl() const
{
    QUrl url = QUrl::fromLocalFile(DataFilePath(QStringLiteral("manual.html")));
    if (!m_helpTopic.isEmpty())
        url.setFragment(m_helpTopic);
    return url;
}

// ---------------------------------------------------------------- helpers

void TRingtellForm::refreshCallerNames()
{
    m_callerNames = m_callers.Names();
    if (m_view)
        m_view->SetCallerNameList(m_callerNames);
}

void TRingtellForm::showPicture(const QString& fileName)
{
    if (m_view && !m_view->ShowPicture(fileName))
        throw std::runtime_error(
            QStringLiteral("Cannot load picture %1").arg(fileName).toStdString());
    m_picturePending = false;
}

void TRingtellForm::savePicture(const QString& fileName)
{
    if (!m_view->SavePicture(fileName))
        throw std::runtime_error(
            QStringLiteral("Cannot write picture %1").arg(fileName).toStdString());
}

void TRingtellForm::reportError(const QString& message)
{
    if (showsUi())
        m_view->ShowNotice(LanguageText(QStringLiteral("msgError")), true, message);
    else
        WriteLog(LogPriority::Error, message);
}

void TRingtellForm::guarded(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        reportError(QString::fromUtf8(e.what()));
    }
}
