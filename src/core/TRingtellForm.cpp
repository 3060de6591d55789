#include "core/TRingtellForm.h"

#include "announce/TAnnouncer.h"
#include "common/CallerNumber.h"
#include "common/Rt_common.h"
#include "core/RingtellView.h"
#include "core/TDesktopNotifier.h"
#include "language/Clanguage.h"
#include "lookup/DirectoryLookup.h"
#include "sharing/CallLine.h"
#include "telephony/TamTapiPro.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <stdexcept>

namespace {

const QString noData = QStringLiteral("NO DATA");
/** The picture of unknown callers and of callers without a picture of their own. */
QString defaultPicture()
{
    return DataFilePath(QStringLiteral("Default.bmp"));
}

/** The name box and the key list hold names of at most 31 characters. */
QString keyOf(const QString& name)
{
    return CutText(name, 31);
}

} // namespace

TRingtellForm::TRingtellForm(QObject* parent)
    : QObject(parent), m_tapi(new TamTapiPro(this)), m_announcer(new TAnnouncer(this)),
      m_notifier(new TDesktopNotifier(this))
{
    CallerDB.UseSchema<TCallerRecord>();
    DirectoryDB.UseSchema<TDirectoryRecord>();
    connect(m_tapi, &TamTapiPro::OnCallerID, this,
            [this](const QString& number, const QString& name, int flags) {
                amTapiCallerID(number, name, flags);
            });
    connect(m_tapi, &TamTapiPro::OnCallState, this,
            [this](const QString& state) { amTapiCallState(state); });
    connect(m_tapi, &TamTapiPro::lineFault, this, [](const QString& text) { WriteLog(text); });
    SetLinePortProvider([this] { return m_tapi->LineName(); });
    connect(&IPCClient, &TIPCClient::lineReceived, this,
            [this](const QString& line) { ProcessServerResponse(line); });
    // Events during the announcement may still change the caller: each is read when spoken.
    m_announcer->SetCaller([this] { return CurrentCallerName; },
                           [this] { return CurrentCallerID; });
    m_announcer->SetMenuSwitch([this](bool enabled) {
        if (m_view)
            m_view->SetMenuEnabled(enabled);
    });
    SecTimer.setInterval(1000);
    connect(&SecTimer, &QTimer::timeout, this, [this] { SecTimerTimer(); });
}

TRingtellForm::~TRingtellForm()
{
    // The line is closed when the controller goes, as the main window's destruction did.
    SetLinePortProvider({});
    if (m_view)
        SetNoticeHandler({});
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
    } else {
        SetNoticeHandler({});
    }
}

void TRingtellForm::FormCreate(const QStringList& arguments)
{
    if (ServiceMode)
        return;
    const QString first = arguments.value(0).toUpper();
    if (first.contains(QLatin1String("/INSTALL")) || first.contains(QLatin1String("/UNINSTALL")))
        return;
    ClientMode = first.contains(QLatin1String("/CLIENT"));
    ServerMode = first.contains(QLatin1String("/SERVER"));
    DebugMode = first.contains(QLatin1String("/DEBUG"));
    HelpTopic = QStringLiteral("idh_ringtell");
    m_arguments = arguments;
    StartApplication();
    // The desktop's Remote Setup dialog comes right after the main window.
    if (!m_terminating)
        guarded([this] { LinkSetup.FormCreate(); });
}

void TRingtellForm::StartApplication()
{
    m_started = true;
    AppFolder = ::AppFolder();
    CallerDB.SetFileName(AppFolder + QStringLiteral("Callers.DB"));
    DirectoryDB.SetFileName(AppFolder + QStringLiteral("Directories.DB"));
    CallHistory.SetFileName(AppFolder + QStringLiteral("Calls.log"));
    guarded([this] { refreshCallerNames(); });

    // The language comes first, so every message of the start-up is in it.
    AppSettings.Load({Setting::Language});
    TLanguage& language = AppLanguage();
    // Without a table of its own the installed one serves, and is left as it is.
    const QString table = DataFilePath(QStringLiteral("language.csv"));
    language.LoadTable(table, table == AppFolder + QStringLiteral("language.csv"));
    language.SetCurrentLanguage(AppSettings.Language);
    if (showsUi())
        m_view->TranslateWindow();

    AppSettings.ServerAddress = TextAfter(m_arguments.value(1).toUpper(), QStringLiteral("/IP="));
    AppSettings.Load({Setting::ServerPort});
    if (ServerMode)
        startServer();

    AppSettings.Load({Setting::Directory, Setting::VFCallerName, Setting::VFCallerNumber,
                      Setting::SpeakCallerInfo, Setting::Notify, Setting::Mode, Setting::Modem});
    if (showsUi()) {
        m_view->FillPreferences();
        ApplyModeLayout(AppSettings.Mode, true);
        SetTrayIcon(0, 0, QStringLiteral("Ringtell"));
    }

    // A client's calls come from its server; everyone else has a line of their own.
    SecTimer.start();
    if (ClientMode)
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
    if (m_usableLines.isEmpty() && !NetworkLine::isNetworkName(AppSettings.Modem)) {
        // A line that another program holds is there, only busy: say so.
        const QString text = busyLines.isEmpty() ? LanguageText(QStringLiteral("msgNoModems"))
                                                 : LanguageText(QStringLiteral("msgLineBusy")) +
                                                       busyLines.join(QStringLiteral(", "));
        if (showsUi()) {
            SetTrayIcon(1, 1, text);
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true, text);
        }
        WriteLog(text);
    } else {
        // The stored line, else the first usable one.
        try {
            if (!AppSettings.Modem.isEmpty()) {
                m_tapi->setLineName(AppSettings.Modem);
            } else {
                m_tapi->setLineName(m_usableLines.first());
                // The one value stored at once: the next start opens the same line.
                AppSettings.Modem = m_usableLines.first();
                AppSettings.SaveNow(Setting::Modem);
            }
            m_tapi->setMediaMode(16);
            m_tapi->setCallPrivilege(6);
            m_tapi->setLineOpen(true);
        } catch (const std::exception& e) {
            const QString line = m_tapi->LineName();
            const QString notAvailable = LanguageText(QStringLiteral("msgModemNotAvailable"));
            const QString error = QString::fromUtf8(e.what());
            if (showsUi()) {
                ShowNotice(this, LanguageText(QStringLiteral("msgError")), true,
                           line + notAvailable + error);
                SetTrayIcon(1, 1, line + notAvailable);
            }
            WriteLog(line + notAvailable + error);
        }
    }
    if (showsUi())
        m_view->FillPreferences();
}

void TRingtellForm::ExitApplication()
{
    if (ServiceMode)
        return;
    m_terminating = true;
    // Only what the start-up read is written back: a stop during the start-up keeps the
    // stored values it had not reached yet.
    AppSettings.Save({Setting::Mode, Setting::Modem, Setting::ServerPort, Setting::Directory,
                      Setting::VFCallerName, Setting::VFCallerNumber, Setting::SpeakCallerInfo});
    if (m_view)
        SetTrayIcon(2, 1, QString());
    if (AppSettings.WasLoaded(Setting::Language))
        AppSettings.Language = AppLanguage().CurrentLanguage();
    AppSettings.Save({Setting::Language});
    Q_EMIT exitRequested();
}

// ---------------------------------------------------------------- incoming calls

void TRingtellForm::amTapiCallerID(const QString& number, const QString& name, int flags)
{
    // The event's values are kept whatever the busy flag says: a handling in progress
    // picks up a name that follows its number.
    if (flags & 8) {
        CurrentCallerID = FormatCallerID(number);
    }
    if (flags & 1)
        CurrentCallerID = QStringLiteral("BLOCKED");
    if (flags & 4)
        CurrentCallerName = name;

    if (CallHandlerBusy)
        return;
    CallHandlerBusy = true;
    struct BusyGuard
    {
        bool& busy;
        ~BusyGuard() { busy = false; }
    } guard{CallHandlerBusy};

    guarded([&] { handleCall(number); });
}

void TRingtellForm::handleCall(const QString& number)
{
    // Further events of the same call (a name after its number) arrive meanwhile.
    WaitWithMessages(500);

    // A caller the line gave no name is looked up before anyone hears of the call. A
    // withheld number is not: the directory would be asked for nothing, or for a number
    // the caller chose to keep to themselves.
    const bool nameless = CurrentCallerName.isEmpty() || CurrentCallerName == noData;
    const bool withheld = CurrentCallerID == QLatin1String("BLOCKED") || number.trimmed().isEmpty();
    if (AppSettings.Directory.text() != QLatin1String("(NONE)") && nameless && !withheld)
        CurrentCallerName = CutText(DirectoryLookup(number), 31).trimmed();
    // A caller still without a name is named from the caller list, so that the clients and
    // the link learn who it is (a caller imported from the contacts, say).
    if ((CurrentCallerName.isEmpty() || CurrentCallerName == noData) && !withheld) {
        const QString stored = storedCallerName(CurrentCallerID);
        if (!stored.isEmpty())
            CurrentCallerName = stored;
    }

    // Clients get the call before anything is shown here.
    if (ServerMode)
        BroadcastCall();
    RecordCall();
    Q_EMIT callReported(CurrentCallerID, CurrentCallerName);

    if (ServiceMode)
        return;

    switch (AppSettings.Mode) {
    case ModeActive: {
        if (m_view)
            m_view->ShowWindow();
        bool found = false;
        QString shownName = CurrentCallerName;
        // The record count is read anew before each comparison: handlers entered during
        // the waits may change the list.
        for (int i = 0; i < CallerDB.GetNumRecs(); ++i) {
            const QStringList names = CallerDB.GetRecordList();
            if (i >= names.size())
                break;
            TCallerRecord record;
            CallerDB.GetRecord(keyOf(names.at(i)), record);
            if (record.CallerID == CurrentCallerID) {
                DisplayRecord(record.CallerName);
                shownName = record.CallerName;
                found = true;
            }
        }
        if (!found && m_view) {
            showPicture(defaultPicture());
            m_view->SetCallerNameText(CurrentCallerName);
            m_view->SetCallerIDText(CurrentCallerID);
            m_view->SetEditButtonsVisible(true);
        }
        // The bubble comes with the window; the announcement may take a while.
        NotifyCaller(shownName);
        AnnounceCaller();
        break;
    }
    case ModePassive:
        RunApplicationLink();
        break;
    default:
        break;
    }
}

void TRingtellForm::amTapiCallState(const QString& state)
{
    if (state == QLatin1String("IDLE")) {
        CurrentCallerID = noData;
        CurrentCallerName = noData;
        if (m_callOut) {
            m_callOut = false;
            NCIDServer.SendHangup(m_tapi->LineName(), QDateTime::currentDateTime());
            MQTTPublisher.PublishIdle();
        }
    }
}

bool TRingtellForm::DisplayRecord(const QString& nameArgument)
{
    // Callers pass entries of the name list, which the refill below replaces.
    const QString name = nameArgument;
    CallerDB.SetOpen(false);
    refreshCallerNames();
    const QString key = keyOf(name);
    if (!CallerDB.KeyExists(key))
        return false;
    TCallerRecord record;
    CallerDB.GetRecord(key, record);
    QString picture = recordPictureFile(name);
    // Callers without a picture file are common (added with the command-line tool, a
    // picture deleted by hand, a name that cannot be a file name): they get the default
    // one. A picture that is there but cannot be read is still reported.
    if (picture.isEmpty() || !QFile::exists(picture))
        picture = defaultPicture();
    showPicture(picture);
    if (m_view) {
        m_view->SetCallerNameText(record.CallerName);
        m_view->SetCallerIDText(record.CallerID);
        m_view->SetEditButtonsVisible(false);
    }
    CurrentRecordName = record.CallerName;
    return true;
}

void TRingtellForm::Test1Click()
{
    amTapiCallerID(QString::fromLatin1(TestNumber), QString(), 12);
}

void TRingtellForm::RecordCall()
{
    // Before the start-up has named the data folder there is no history to write to.
    if (CallHistory.FileName().isEmpty())
        return;
    TCallEntry call{QDateTime::currentDateTime(), CurrentCallerID, CurrentCallerName, false};
    try {
        const QString stored = storedCallerFor(CurrentCallerID);
        if (!stored.isEmpty())
            call = {call.Time, CurrentCallerID, stored, true};
    } catch (const std::exception& e) {
        // A caller list that cannot be read does not keep the call out of the history.
        WriteLog(QString::fromUtf8(e.what()));
    }
    // A client sharing its data folder with its server finds the call recorded already.
    const auto duplicates =
        ClientMode ? TCallHistory::Duplicates::SkipRecorded : TCallHistory::Duplicates::Record;
    if (!CallHistory.Append(call, duplicates))
        WriteLog(CallHistory.ErrorString());
}

void TRingtellForm::ShowCall(const TCallEntry& call)
{
    if (!m_view)
        return;
    m_view->ShowWindow();
    guarded([&] {
        const QString stored = storedCallerFor(call.Number);
        if (!stored.isEmpty() && DisplayRecord(stored))
            return;
        showPicture(defaultPicture());
        m_view->SetCallerNameText(call.Name);
        m_view->SetCallerIDText(call.Number);
        m_view->SetEditButtonsVisible(true);
    });
}

QString TRingtellForm::DirectoryLookup(const QString& number)
{
    return ::DirectoryLookup(DirectoryDB, INETCom, AppSettings.Directory, number);
}

DirectoryUpdateResult TRingtellForm::UpdateDirectoryList()
{
    return ::UpdateDirectoryList(INETCom, DirectoryDB, TUpdateServer::FromSettings());
}

void TRingtellForm::AnnounceCaller()
{
    m_announcer->AnnounceCaller(AppSettings);
}

void TRingtellForm::NotifyCaller(const QString& name)
{
    if (!AppSettings.Notify)
        return;
    m_notifier->Notify(name == noData ? QString() : name, CurrentCallerID,
                       m_view ? m_view->NotificationPicture() : TRawImage());
}

// ---------------------------------------------------------------- call sharing

void TRingtellForm::startServer()
{
    if (showsUi()) {
        m_view->ShowStatus(LanguageText(QStringLiteral("msgStartingServer")));
        WaitWithMessages(200);
    }
    IPCServer.setAllowedClients(ReadSetting(QStringLiteral("AllowedClients"), QString()));
    if (!IPCServer.listen(AppSettings.ServerPort)) {
        // Each cause in its own words: a mistyped port must not pass for a taken one.
        QString text;
        switch (IPCServer.listenError()) {
        case TIPCServer::ListenError::InvalidPort:
            text = LanguageText(QStringLiteral("msgIPCPortInvalid")) + AppSettings.ServerPort;
            break;
        case TIPCServer::ListenError::PortInUse:
            text = LanguageText(QStringLiteral("msgIPCPortUsed")) + AppSettings.ServerPort;
            break;
        default:
            text = LanguageText(QStringLiteral("msgIPCListenFailed")) + IPCServer.errorString();
            break;
        }
        if (showsUi())
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true, text);
        WriteLog(text);
    }
    startOutputs();
    if (showsUi())
        m_view->ShowStatus(QString());
}

void TRingtellForm::startOutputs()
{
    AppSettings.Load({Setting::NCIDPort, Setting::MQTTHost, Setting::MQTTPort, Setting::MQTTTopic,
                      Setting::MQTTUser, Setting::MQTTPassword, Setting::MQTTTLS});
    NCIDServer.setAllowedClients(ReadSetting(QStringLiteral("AllowedClients"), QString()));
    if (AppSettings.NCIDPort != 0 && !NCIDServer.listen(QString::number(AppSettings.NCIDPort))) {
        const QString text =
            LanguageText(QStringLiteral("msgNCIDListenFailed")) + NCIDServer.errorString();
        if (showsUi())
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true, text);
        WriteLog(text);
    }

    TMqttSettings mqtt;
    mqtt.host = AppSettings.MQTTHost;
    mqtt.port = AppSettings.MQTTPort;
    mqtt.topic = AppSettings.MQTTTopic;
    mqtt.user = AppSettings.MQTTUser;
    mqtt.password = AppSettings.MQTTPassword;
    mqtt.tls = AppSettings.MQTTTLS != 0;
    if (!MQTTPublisher.start(mqtt)) {
        const QString text =
            LanguageText(QStringLiteral("msgMQTTSettingsInvalid")) + MQTTPublisher.errorString();
        if (showsUi())
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true, text);
        WriteLog(text);
    }
}

bool TRingtellForm::connectToServer()
{
    QString error;
    if (!IPCClient.connectToServer(AppSettings.ServerAddress, AppSettings.ServerPort, &error)) {
        // An address or port the socket refuses: the general error report, no waiting.
        reportError(error);
        return false;
    }
    IPCClient.waitWhileConnecting([this] { return m_terminating; });
    return true;
}

void TRingtellForm::connectClient()
{
    if (showsUi())
        m_view->HideLinePreferences();
    if (!connectToServer() || m_terminating)
        return;
    if (IPCClient.state() != TIPCClient::State::Connected)
        ShowNotice(this, LanguageText(QStringLiteral("msgError")), true,
                   LanguageText(QStringLiteral("msgNoServerAvailable")) +
                       AppSettings.ServerAddress + QLatin1Char(':') + AppSettings.ServerPort);
}

void TRingtellForm::BroadcastCall()
{
    IPCServer.SendToAll(BuildCallLine(CurrentCallerID, CurrentCallerName));
    if (!NCIDServer.isListening() && MQTTPublisher.state() == TMqttPublisher::State::Off)
        return;
    // The Ringtell clients have their line before the caller list is searched.
    TCallEvent call = TCallEvent::FromCurrentCall(CurrentCallerID, CurrentCallerName);
    const QString stored = call.withheld ? QString() : storedCallerName(CurrentCallerID);
    call.known = !stored.isEmpty();
    if (call.known)
        call.name = stored;
    // A call passed on from a call server has no line of ours.
    if (!ClientMode)
        call.line = m_tapi->LineName();
    m_callOut = true;
    NCIDServer.SendCall(call);
    MQTTPublisher.PublishCall(call);
}

QString TRingtellForm::storedCallerName(const QString& callerId)
{
    if (callerId.isEmpty() || callerId == noData)
        return QString();
    try {
        const QStringList names = CallerDB.GetRecordList();
        for (const QString& name : names) {
            TCallerRecord record;
            CallerDB.GetRecord(keyOf(name), record);
            if (record.CallerID == callerId)
                return record.CallerName;
        }
    } catch (const std::exception& error) {
        // The call goes on as one of an unknown caller.
        WriteLog(QStringLiteral("Caller list not read for the caller's name: ") +
                 QString::fromLocal8Bit(error.what()));
    }
    return QString();
}

void TRingtellForm::ProcessServerResponse(const QString& line)
{
    QString number, name;
    if (ParseCallLine(line, &number, &name))
        amTapiCallerID(number, name, 12);
}

void TRingtellForm::SecTimerTimer()
{
    ++ReconnectTicks;
    if (ReconnectTicks != 60 || !ClientMode)
        return;
    ReconnectTicks = 0;
    if (IPCClient.state() != TIPCClient::State::Connected) {
        SetTrayIcon(1, 1,
                    QStringLiteral("No server availabe on IP=") + AppSettings.ServerAddress +
                        QLatin1Char(':') + AppSettings.ServerPort);
        if (!connectToServer() || m_terminating)
            return;
    }
    if (IPCClient.state() == TIPCClient::State::Connected)
        SetTrayIcon(1, 0, QStringLiteral("Ringtell"));
}

// ---------------------------------------------------------------- application links

void TRingtellForm::RunApplicationLink()
{
    LinkRunner.RunApplicationLink(LinkSetup.Link(), CurrentCallerID, CurrentCallerName);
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
        if (CallerDB.KeyExists(keyOf(text))) {
            const QString stored = storedSpelling(keyOf(text));
            CallerDB.DelRecord(keyOf(text));
            // The picture goes with the record, also when the name was typed in another case.
            const QString typed = PictureFile(text);
            if (typed.isEmpty() || !QFile::remove(typed)) {
                const QString own = PictureFile(stored);
                if (!own.isEmpty())
                    QFile::remove(own);
            }
            refreshCallerNames();
        }
        if (!m_callerNames.isEmpty()) {
            DisplayRecord(m_callerNames.first());
        } else {
            // Nothing left to show: the window goes back to how it starts.
            showPicture(defaultPicture());
            m_view->SetCallerNameText(LanguageText(QStringLiteral("msgUnknownCaller")));
            m_view->SetCallerIDText(LanguageText(QStringLiteral("msgNotTransmitted")));
            m_view->SetEditButtonsVisible(false);
            CurrentRecordName.clear();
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
            if (m_view)
                m_view->SetEditButtonsVisible(true);
        } else {
            DisplayRecord(text);
        }
    });
}

void TRingtellForm::tbCallerIDChange()
{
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
        TCallerRecord record;
        record.CallerName = keyOf(nameText);
        record.CallerID = CutText(idText, 20);
        if (idText.isEmpty()) {
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true,
                       LanguageText(QStringLiteral("msgInvalidCallerID")));
            return;
        }
        // The name also names the picture file: one that would reach outside AppFolder
        // (a name from a caller-ID line or a server can hold anything) is refused.
        if (nameText.isEmpty() || nameText.startsWith(QLatin1Char('(')) ||
            PictureFile(nameText).isEmpty()) {
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true,
                       LanguageText(QStringLiteral("msgInvalidCallerName")));
            return;
        }
        const bool exists = CallerDB.KeyExists(record.CallerName);
        CallerDB.SetOpen(false);
        if (exists) {
            CallerDB.UpdRecord(record.CallerName, record);
            // A stored caller keeps its picture file unless the person gave it a new picture.
            if (m_picturePending)
                savePicture(recordPictureFile(nameText));
        } else {
            CallerDB.AddRecord(record);
            savePicture(PictureFile(nameText));
        }
        m_picturePending = false;
        refreshCallerNames();
        m_view->SetEditButtonsVisible(false);
        if (!exists)
            m_view->ShowConfirmation(LanguageText(QStringLiteral("msgCallerSaved")) +
                                     record.CallerName);
    });
}

void TRingtellForm::bCancelChangesClick()
{
    guarded([this] { DisplayRecord(CurrentRecordName); });
}

void TRingtellForm::CallerListChanged()
{
    guarded([this] {
        CallerDB.SetOpen(false);
        refreshCallerNames();
    });
}

void TRingtellForm::PictureChanged()
{
    if (!m_view)
        return;
    guarded([this] {
        const QString name = m_view->CallerNameText();
        CallerDB.SetOpen(false);
        if (!CallerDB.KeyExists(keyOf(name))) {
            // A caller still to be saved: the picture goes with the record.
            m_picturePending = true;
            m_view->SetEditButtonsVisible(true);
            return;
        }
        const QString file = recordPictureFile(name);
        if (file.isEmpty()) {
            ShowNotice(this, LanguageText(QStringLiteral("msgError")), true,
                       LanguageText(QStringLiteral("msgInvalidCallerName")));
            return;
        }
        savePicture(file);
        m_picturePending = false;
        m_view->ShowConfirmation(LanguageText(QStringLiteral("msgPictureSaved")) +
                                 storedSpelling(keyOf(name)));
    });
}

// ---------------------------------------------------------------- window shell

void TRingtellForm::FormShow()
{
    HelpTopic = QStringLiteral("idh_ringtell");
    FormActivate();
}

void TRingtellForm::FormActivate()
{
    guarded([this] {
        if (CallerDB.GetNumRecs() > 0)
            CurrentRecordName = CallerDB.GetRecordList().value(0);
    });
}

void TRingtellForm::FormDeactivate()
{
    AppSettings.Language = AppLanguage().CurrentLanguage();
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
        return DirectoryDB.GetRecordList();
    } catch (const std::exception& e) {
        WriteLog(QString::fromUtf8(e.what()));
        return {};
    }
}

void TRingtellForm::ChangeLine(const QString& lineName)
{
    try {
        m_tapi->setLineOpen(false);
        WaitWithMessages(100);
        m_tapi->setMediaMode(16);
        m_tapi->setCallPrivilege(6);
        if (lineName.isEmpty())
            throw std::runtime_error("no line is selected");
        m_tapi->setLineName(lineName);
        WaitWithMessages(100);
        m_tapi->setLineOpen(true);
    } catch (const std::exception& e) {
        ShowNotice(this, LanguageText(QStringLiteral("msgError")), true,
                   m_tapi->LineName() + LanguageText(QStringLiteral("msgModemNotAvailable")) +
                       QString::fromUtf8(e.what()));
        SetTrayIcon(1, 1, LanguageText(QStringLiteral("msgModemNotAvailableTip")));
        try {
            m_tapi->setLineOpen(false);
        } catch (const std::exception&) {
        }
    }
    if (m_tapi->LineOpen())
        SetTrayIcon(1, 0, QStringLiteral("Ringtell"));
}

void TRingtellForm::ApplyPreferences(const TAppSettings& values)
{
    // Notify is stored when it changes, not at exit: the settings file of someone who
    // never touches it stays as it was. The rest waits for the exit.
    const bool notifyChanged = values.Notify != AppSettings.Notify;
    AppSettings = values;
    if (notifyChanged)
        AppSettings.SaveNow(Setting::Notify);
}

bool TRingtellForm::SetTrayIcon(int action, int image, const QString& tip)
{
    return m_view ? m_view->SetTrayIcon(action, image, CutText(tip, 63)) : false;
}

QUrl TRingtellForm::HelpUrl() const
{
    QUrl url = QUrl::fromLocalFile(DataFilePath(QStringLiteral("manual.html")));
    if (!HelpTopic.isEmpty())
        url.setFragment(HelpTopic);
    return url;
}

// ---------------------------------------------------------------- helpers

QString TRingtellForm::PictureFile(const QString& name) const
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return {};
    return AppFolder + name + QStringLiteral(".bmp");
}

QString TRingtellForm::storedCallerFor(const QString& number)
{
    QString found;
    const QStringList names = CallerDB.GetRecordList();
    for (const QString& name : names) {
        TCallerRecord record;
        try {
            CallerDB.GetRecord(keyOf(name), record);
        } catch (const ERecordNotFound&) {
            continue; // deleted by another program since the list was read
        }
        if (record.CallerID == number)
            found = record.CallerName;
    }
    return found;
}

QString TRingtellForm::recordPictureFile(const QString& name)
{
    // Record keys ignore letter case and file names do not: a name typed in another case
    // finds the picture stored under the record's own spelling.
    const QString typed = PictureFile(name);
    if (!typed.isEmpty() && QFile::exists(typed))
        return typed;
    const QString own = PictureFile(storedSpelling(keyOf(name)));
    return own.isEmpty() ? typed : own;
}

QString TRingtellForm::storedSpelling(const QString& key)
{
    for (const QString& name : CallerDB.GetRecordList())
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return name;
    return key;
}

void TRingtellForm::refreshCallerNames()
{
    m_callerNames = CallerDB.GetRecordList();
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
        WriteLog(message);
}

void TRingtellForm::guarded(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        reportError(QString::fromUtf8(e.what()));
    }
}
