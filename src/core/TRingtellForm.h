#pragma once
/**
 * The controller of Ringtell: it starts the system, keeps the operating mode and the
 * state of the current call, reacts to calls and keeps the caller list. The desktop
 * program and the daemon run the same controller; the desktop attaches a view.
 *
 * A call is gathered into one value (TCall) and handed to each subsystem the controller
 * owns: the outputs (CallOutputs), the history, the window, the notifier, the announcer
 * and the links. The caller list's rules live in the caller book (store/CallerBook).
 */
#include "actions/CallActions.h"
#include "carddav/ContactsSyncer.h"
#include "common/TCall.h"
#include "core/CallGather.h"
#include "core/CallProgress.h"
#include "history/TCallHistory.h"
#include "links/TLinkRunner.h"
#include "links/TLinkSetup.h"
#include "lookup/DirectoryUpdate.h"
#include "lookup/TINETCom.h"
#include "settings/Settings.h"
#include "settings/TPreferencesHost.h"
#include "sharing/CallOutputs.h"
#include "sharing/TIPCClient.h"
#include "store/CallRules.h"
#include "store/CallerBook.h"
#include "store/TDirectoryRecord.h"
#include "store/TIniDBase.h"
#include "telephony/TelephonyLine.h"

#include <QEventLoop>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>

class RingtellView;
class TAnnouncer;
class TDesktopNotifier;

class TamTapiPro;

class TRingtellForm : public QObject, public TPreferencesHost
{
    Q_OBJECT

public:
    enum Mode
    {
        ModeActive = 0,
        ModePassive = 1,
        ModeServer = 2
    };

    explicit TRingtellForm(QObject* parent = nullptr);
    ~TRingtellForm() override;

    /** The view to draw on; none (the service) skips every step that shows something. */
    void SetView(RingtellView* view);
    RingtellView* View() const { return m_view; }

    // Mode flags: set once at start.
    bool ServiceMode() const { return m_serviceMode; }
    bool ServerMode() const { return m_serverMode; }
    bool ClientMode() const { return m_clientMode; }
    bool DebugMode() const { return m_debugMode; }
    void SetServiceMode(bool on) { m_serviceMode = on; }
    void SetServerMode(bool on) { m_serverMode = on; }
    void SetClientMode(bool on) { m_clientMode = on; }

    /** The data folder, named by the start-up. */
    QString AppFolder() const { return m_appFolder; }
    TAppSettings& AppSettings() { return m_settings; }
    int OperatingMode() const { return m_settings.Mode; }
    void SetOperatingMode(int mode) { m_settings.Mode = mode; }

    // State of the current call.
    /** The call as gathered so far; its number and name are the current call's values. */
    const TCall& CurrentCall() const { return m_gather.current(); }
    QString CurrentCallerID() const { return m_gather.current().number; }
    QString CurrentCallerName() const { return m_gather.current().name; }
    bool CallHandlerBusy() const { return m_callHandlerBusy; }
    QString CurrentRecordName() const { return m_currentRecordName; }
    QString HelpTopic() const { return m_helpTopic; }
    void SetHelpTopic(const QString& topic) { m_helpTopic = topic; }

    /** The caller list and its rules. */
    CallerBook& Callers() { return m_callers; }
    /** The block and allow lists in the data folder. */
    CallRules& Rules() { return m_rules; }
    /** Whether the caller list holds a caller with this number now; false when it cannot be read.
     */
    bool IsStoredNumber(const QString& number);
    TIniDBase& CallerDB() { return m_callers.Records(); }
    TIniDBase& DirectoryDB() { return m_directoryDB; }
    TamTapiPro* amTapi() const { return m_tapi; }
    /** Every way a handled call leaves the program (call sharing, NCID, MQTT, ...). */
    CallOutputs& Outputs() { return m_outputs; }
    CallActions& Actions() { return m_actions; }
    /** The periodic contacts sync; the desktop program gives it its picture writer. */
    ContactsSyncer& Contacts() { return m_contacts; }
    TIPCClient& IPCClient() { return m_ipcClient; }
    /** The web client of the directory lookup and of the directory list update. */
    TINETCom& INETCom() { return m_inetCom; }
    /** The links of Passive mode and the one shown, which the Remote Setup dialog edits. */
    TLinkSetup& LinkSetup() { return m_linkSetup; }
    TLinkRunner& LinkRunner() { return m_linkRunner; }
    /** Every handled call, in Calls.log in the data folder. */
    TCallHistory& CallHistory() { return m_callHistory; }
    /** Ticks every second; a client checks its connection every 60 ticks. */
    QTimer& SecTimer() { return m_secTimer; }

    /** The usable lines found at start-up (the preferences' device box lists them). */
    QStringList UsableLines() const override { return m_usableLines; }
    /** The names of the caller list as the name box holds them. */
    QStringList CallerNames() const { return m_callerNames; }

    /**
     * Reads the switches from the first and second command-line arguments (the program
     * name not included) and runs the start-up, unless INSTALL or UNINSTALL is asked.
     */
    void FormCreate(const QStringList& arguments);
    void StartApplication();
    void ExitApplication();
    /** True once the program has been asked to end. */
    bool Terminating() const { return m_terminating; }
    /** The program is asked to end: waits for a connection give up at once. */
    void RequestTermination() { m_terminating = true; }

    // Incoming calls.
    void amTapiCallerID(const QString& number, const QString& name, int flags);
    void amTapiCallState(const QString& state);
    /** Rings, the line's label, an answer and how the call ended, as the line tells them. */
    void amTapiCallReport(const TelephonyLine::Report& report);
    bool DisplayRecord(const QString& name);
    void Test1Click();
    /**
     * Shows a call of the history in the main window as a call shows it: the stored
     * caller with that number, else the call's name and number with "Save changes".
     */
    void ShowCall(const TCallEntry& call);
    /** The name the selected web directory shows for number; empty when it shows none. */
    QString DirectoryLookup(const QString& number);
    /** Fetches the directory list from the update server (the preferences' Update). */
    DirectoryUpdateResult UpdateDirectoryList() override;
    /** Announces the current caller when SpeakCallerInfo asks for it (Active mode calls). */
    void AnnounceCaller();
    /** Speaks the callers; the desktop program gives it its wave player. */
    TAnnouncer& Announcer() const { return *m_announcer; }
    TDesktopNotifier& Notifier() const { return *m_notifier; }

    // Call sharing.
    /** Hands the call to every output: the call-sharing clients first, then the others. */
    void BroadcastCall(const TCall& call);
    /** One line from the server: a call line is handled as if the own line had rung. */
    void ProcessServerResponse(const QString& line);
    void SecTimerTimer();

    // Application links.
    /** Hands the call to the current link (Passive mode). */
    void RunApplicationLink(const TCall& call);

    // Record editing.
    void NewClick();
    void Delete1Click();
    void cbCallerNameChange(const QString& text);
    void tbCallerIDChange();
    void bSaveToDatabaseClick();
    void bCancelChangesClick();
    /**
     * Puts number (as the window or the Calls window shows it) on the block list, or takes
     * it off (block false), as the menu offered; the person is told of it or of the error.
     */
    void BlockNumber(const QString& number, bool block);
    /** Another part of the program changed the caller list (an import): the names are reread. */
    void CallerListChanged();
    /** Record menu: syncs the contacts of the address book now. */
    void SyncContacts1Click();
    /**
     * The person has put a new picture on show (dropped, pasted or chosen). A stored caller's
     * picture file is replaced at once; anyone else's picture waits for "Save changes".
     */
    void PictureChanged();
    /** Whether the picture on show is a new one that "Save changes" still has to write. */
    bool PicturePending() const { return m_picturePending; }

    // Window shell.
    void FormShow();
    void FormActivate();
    void FormDeactivate();
    void FormCloseQuery();
    void Open1Click();
    void ApplyModeLayout(int mode, bool atStartup = false);

    // Preferences (what the dialog sees of the controller).
    const TAppSettings& PreferenceValues() const override { return m_settings; }
    QString CurrentLineName() const override;
    QStringList DirectoryNames() override;
    void PreviewMode(int mode) override { ApplyModeLayout(mode); }
    /** A line chosen in the preferences: the line is closed, selected and opened again. */
    void ChangeLine(const QString& lineName) override;
    QString LineProblem(const QString& lineName) const override;
    /** The preferences dialog closed: its record becomes AppSettings. */
    void ApplyPreferences(const TAppSettings& values) override;
    /** Whether an edit of the server port takes effect only after a restart. */
    bool PortChangeNeedsRestart() const override { return m_clientMode; }
    bool SetTrayIcon(int action, int image, const QString& tip);
    /** The manual beside the data files, opened at the page of HelpTopic. */
    QUrl HelpUrl() const;

    /** The fixed number the hidden Test menu item reports. */
    static constexpr const char* TestNumber = "5551234567";

Q_SIGNALS:
    /** ExitApplication has run: the program's event loop should end now. */
    void exitRequested();
    /** A call was handled and went out to the outputs, before anything is shown here. */
    void callReported(const TCall& call);

private:
    bool showsUi() const { return m_view && !m_serviceMode; }
    void chooseAndOpenLine();
    void startServer();
    void connectClient();
    bool connectToServer();
    void reportError(const QString& message);
    /** Runs a handler body; an error that escapes it is reported and the program goes on. */
    void guarded(const std::function<void()>& body);
    /** Gathers a report into its call and handles every call waiting, unless a handling runs. */
    void gatherReport(const CallGather::Report& report);
    void handleCall();
    /** Waits while the call in hand is gathered: until its caller is complete, at most GatherMs. */
    void waitForGather();
    /** The stored callers with number in key-list order; none (and logged) when the list fails. */
    QList<TCallerRecord> storedCallersOf(const QString& number);
    /** Puts the call into the call history; a failure is logged. */
    void recordCall(const TCall& call);
    /** A call that went out is over: the outputs hear of it and the history completes it. */
    void callEnded(const TCall& ended);
    /** Shows the call in the main window: its stored caller, else its own data. */
    void displayCall(const TCall& call, const QList<TCallerRecord>& matches);
    /** Raises a desktop notification for the call when the Notify setting asks for it. */
    void notifyCaller(const TCall& call);
    void refreshCallerNames();
    void showPicture(const QString& fileName);
    void showUnknownCaller(const QString& name, const QString& number);
    void savePicture(const QString& fileName);
    void contactsSynced(const ContactSyncResult& result, bool manual);

    RingtellView* m_view = nullptr;
    bool m_serviceMode = false;
    bool m_serverMode = false;
    bool m_clientMode = false;
    bool m_debugMode = false;
    QString m_appFolder;
    TAppSettings m_settings;
    CallGather m_gather;
    /** The block and allow lists every call is held against. */
    CallRules m_rules;
    /** Rings, answers and ends of the calls on the line, beside and after their callers. */
    CallProgress m_progress{m_gather};
    bool m_callHandlerBusy = false;
    /** The wait of the call in hand for the rest of its caller; null while none runs. */
    QEventLoop* m_gatherWait = nullptr;
    QString m_currentRecordName;
    QString m_helpTopic;
    CallerBook m_callers;
    TIniDBase m_directoryDB;
    TamTapiPro* m_tapi = nullptr;
    /** Programs and HTTP requests run for calls; one of the outputs, so it outlives them. */
    CallActions m_actions;
    CallOutputs m_outputs;
    TIPCClient m_ipcClient;
    TINETCom m_inetCom{m_debugMode};
    QTimer m_secTimer;
    int m_reconnectTicks = 0;
    TLinkSetup m_linkSetup;
    TLinkRunner m_linkRunner;
    TCallHistory m_callHistory;
    ContactsSyncer m_contacts;
    TAnnouncer* m_announcer = nullptr;
    TDesktopNotifier* m_notifier = nullptr;
    QStringList m_arguments;
    QStringList m_usableLines;
    QStringList m_callerNames;
    bool m_terminating = false;
    bool m_started = false;
    bool m_picturePending = false;
    /** The person has changed the boxes and not saved or cancelled yet. */
    bool m_editing = false;
};
