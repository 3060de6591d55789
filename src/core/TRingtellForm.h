#pragma once
/**
 * The controller of Ringtell: it starts the system, keeps the operating mode and the
 * state of the current call, reacts to calls and keeps the caller list. The desktop
 * program and the daemon run the same controller; the desktop attaches a view.
 */
#include "history/TCallHistory.h"
#include "links/TLinkRunner.h"
#include "links/TLinkSetup.h"
#include "lookup/DirectoryUpdate.h"
#include "lookup/TINETCom.h"
#include "settings/Settings.h"
#include "settings/TPreferencesHost.h"
#include "sharing/TIPCClient.h"
#include "sharing/TIPCServer.h"
#include "sharing/TMqttPublisher.h"
#include "sharing/TNcidServer.h"
#include "store/TCallerRecord.h"
#include "store/TDirectoryRecord.h"
#include "store/TIniDBase.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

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
    bool ServiceMode = false;
    bool ServerMode = false;
    bool ClientMode = false;
    bool DebugMode = false;

    QString AppFolder;
    TAppSettings AppSettings;
    int OperatingMode() const { return AppSettings.Mode; }
    void SetOperatingMode(int mode) { AppSettings.Mode = mode; }

    // State of the current call.
    QString CurrentCallerID;
    QString CurrentCallerName;
    bool CallHandlerBusy = false;
    QString CurrentRecordName;
    QString HelpTopic;

    TIniDBase CallerDB;
    TIniDBase DirectoryDB;
    TamTapiPro* amTapi() const { return m_tapi; }
    TIPCServer IPCServer;
    TIPCClient IPCClient;
    /** The calls in the NCID protocol, for existing caller-ID clients ("NCIDPort"). */
    TNcidServer NCIDServer;
    /** The calls to an MQTT broker, for home automation ("MQTTHost"). */
    TMqttPublisher MQTTPublisher;
    /** The web client of the directory lookup and of the directory list update. */
    TINETCom INETCom{DebugMode};
    /** Ticks every second; a client checks its connection every 60 ticks. */
    QTimer SecTimer;
    int ReconnectTicks = 0;
    /** The links of Passive mode and the one shown, which the Remote Setup dialog edits. */
    TLinkSetup LinkSetup;
    TLinkRunner LinkRunner;
    /** Every handled call, in Calls.log in AppFolder. */
    TCallHistory CallHistory;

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
    /** AppFolder + name + ".bmp"; empty for a name that is no plain file name (holds "/"). */
    QString PictureFile(const QString& name) const;
    bool DisplayRecord(const QString& name);
    void Test1Click();
    /**
     * Puts the current call into the call history: the stored caller's name when the
     * number matches one, else the name the call carried. A failure is logged; the call
     * is handled all the same.
     */
    void RecordCall();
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
    /** Raises a desktop notification for the caller on show when the Notify setting asks for it. */
    void NotifyCaller(const QString& name);
    TDesktopNotifier& Notifier() const { return *m_notifier; }

    // Call sharing.
    /**
     * Sends the current call to every connected client, the last connected first, then to
     * the NCID clients and the MQTT broker.
     */
    void BroadcastCall();
    /** One line from the server: a call line is handled as if the own line had rung. */
    void ProcessServerResponse(const QString& line);
    void SecTimerTimer();

    // Application links.
    /** Hands the current call to the current link (Passive mode). */
    void RunApplicationLink();

    // Record editing.
    void NewClick();
    void Delete1Click();
    void cbCallerNameChange(const QString& text);
    void tbCallerIDChange();
    void bSaveToDatabaseClick();
    void bCancelChangesClick();
    /** Another part of the program changed the caller list (an import): the names are reread. */
    void CallerListChanged();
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
    const TAppSettings& PreferenceValues() const override { return AppSettings; }
    QString CurrentLineName() const override;
    QStringList DirectoryNames() override;
    void PreviewMode(int mode) override { ApplyModeLayout(mode); }
    /** A line chosen in the preferences: the line is closed, selected and opened again. */
    void ChangeLine(const QString& lineName) override;
    /** The preferences dialog closed: its record becomes AppSettings. */
    void ApplyPreferences(const TAppSettings& values) override;
    /** Whether an edit of the server port takes effect only after a restart. */
    bool PortChangeNeedsRestart() const override { return ClientMode; }
    bool SetTrayIcon(int action, int image, const QString& tip);
    /** The manual beside the data files, opened at the page of HelpTopic. */
    QUrl HelpUrl() const;

    /** The fixed number the hidden Test menu item reports. */
    static constexpr const char* TestNumber = "5551234567";

Q_SIGNALS:
    /** ExitApplication has run: the program's event loop should end now. */
    void exitRequested();
    /**
     * A call was handled: its number and name as the clients were sent them (after the
     * directory lookup), before anything is shown here.
     */
    void callReported(const QString& number, const QString& name);

private:
    bool showsUi() const { return m_view && !ServiceMode; }
    void chooseAndOpenLine();
    void startServer();
    void startOutputs();
    /** The stored caller whose number is callerId; empty when there is none. */
    QString storedCallerName(const QString& callerId);
    void connectClient();
    bool connectToServer();
    void reportError(const QString& message);
    /** Runs a handler body; an error that escapes it is reported and the program goes on. */
    void guarded(const std::function<void()>& body);
    void refreshCallerNames();
    /** The key as the caller list spells it (keys are found whatever their letter case). */
    QString storedSpelling(const QString& key);
    void showPicture(const QString& fileName);
    /** The picture file of a stored caller as DisplayRecord finds it; empty for no file name. */
    QString recordPictureFile(const QString& name);
    void savePicture(const QString& fileName);
    void handleCall(const QString& number);
    /** The stored caller whose number is number (the last in key-list order); empty if none. */
    QString storedCallerFor(const QString& number);

    RingtellView* m_view = nullptr;
    TamTapiPro* m_tapi = nullptr;
    TAnnouncer* m_announcer = nullptr;
    TDesktopNotifier* m_notifier = nullptr;
    QStringList m_arguments;
    QStringList m_usableLines;
    QStringList m_callerNames;
    bool m_terminating = false;
    bool m_started = false;
    /** A call went out and its end has not been told yet. */
    bool m_callOut = false;
    bool m_picturePending = false;
};
