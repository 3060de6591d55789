#pragma once
/**
 * The settings store: section [Settings] of the settings files (SettingsFiles.h: one file
 * with $RINGTELL_SETTINGS, else a person's own file over the machine's), shared by the
 * desktop program, the tools and the daemon.
 *
 * The files are read and written through the profile-file layer of the record store, so
 * names match without regard to case, a value is any text but a line break and comes
 * back as it was written, and every write replaces a file whole. Each call opens the
 * files afresh; nothing is cached. A write that can be stored nowhere is logged and
 * reported to the failure handler of SettingsFiles.
 *
 * Every stored setting is a row of one table (Settings.cpp): its name in the file, the
 * text it reads as when missing or empty, its capacity in characters, its kind and
 * whether only the daemon reads it. The program reads and writes a setting only by its
 * Setting value, never by its name:
 *
 *     Settings::text(Setting::WebAddress)          // any kind, as stored
 *     Settings::number(Setting::WebRequestLimit)   // a Number
 *     Settings::port(Setting::WebPort)             // a Port
 *     Settings::write(Setting::WebPassword, digest);
 *
 * The controller keeps the settings it edits in a TAppSettings record; its Load and Save
 * go through the same rows. ReadSetting and WriteSetting below are the layer beneath the
 * table: by name, for the table itself and for tests that look at the file as a person
 * editing it would (tests/settings/test_setting_names.sh keeps them out of the program).
 */
#include "common/Rt_common.h"
#include "settings/SettingsFiles.h"

#include <QList>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

/** The settings file: $RINGTELL_SETTINGS, else the machine's file (SettingsFiles). */
QString SettingsFilePath();

/** The stored text of name, or def when it is missing or empty. */
QString ReadSetting(const QString& name, const QString& def);
/** Stores value under name; false when it could be stored nowhere (and so reported). */
bool WriteSetting(const QString& name, const QString& value);

/** Sees every WriteSetting call, in order (for diagnostics and tests); empty detaches. */
void SetSettingsWriteObserver(
    std::function<void(const QString& name, const QString& value)> observer);

/** A stored integer; text that is not a decimal number reads as def. */
int ReadIntSetting(const QString& name, int def);

/**
 * The one reading of a TCP port from text, wherever a port comes from (a setting, the
 * preferences, a caller of the sharing classes): decimal digits with no sign, blanks
 * around them allowed, from 1 to 65535. Anything else is no port.
 */
std::optional<quint16> ParsePort(const QString& text);

/** Whether text is a TCP port the program can listen on or connect to (1 to 65535). */
inline bool IsValidPort(const QString& text)
{
    return ParsePort(text).has_value();
}

/** Text of at most N characters: a longer assignment keeps the first N and drops the rest. */
template <int N> class ShortText
{
public:
    ShortText() = default;
    ShortText(const QString& text) { assign(text); }
    ShortText& operator=(const QString& text)
    {
        assign(text);
        return *this;
    }
    operator const QString&() const { return m_text; }
    const QString& text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }
    static constexpr int capacity = N;

private:
    void assign(const QString& text);
    QString m_text;
};

template <int N> void ShortText<N>::assign(const QString& text)
{
    m_text = CutText(text, N);
}

/** Every stored setting; the controller's record holds those up to MQTTTLS. */
enum class Setting
{
    Mode,
    Modem,
    ServerPort,
    Directory,
    VFCallerName,
    VFCallerNumber,
    SpeakCallerInfo,
    Notify, // stored by the preferences when it changes, not at exit
    Language,
    // Read at start-up only; the preferences do not edit them and the exit keeps them.
    NCIDPort,
    MQTTHost,
    MQTTPort,
    MQTTTopic,
    MQTTUser,
    MQTTPassword,
    MQTTTLS,
    // Read where they are used; the controller's record does not hold them.
    WebPort,
    WebAddress,
    WebPassword, // written by ringtell-service --set-web-password
    WebCertificate,
    WebKey,
    WebRequestLimit,
    WebConnectionsPerAddress,
    WebHeaderTimeout, // seconds
    AllowedClients,   // the call sharing's and the web page's admitted addresses
    UpdateURL,
    UpdateAccessCode,
    UpdateFTPHost,
    CountryCode,
    AreaCode,
    LineLabel,           // a modem line's short name in the outputs and the history
    NCIDCallLog,         // calls sent to an NCID client as its call log; 0 sends none
    MQTTDiscoveryPrefix, // where Home Assistant looks for discovery configs
    BlockAction,         // what a line that can does with a blocked call: ignore or hangup
    BlockHangupPause,    // milliseconds between answering a blocked call and hanging up
    ActionProgramLimit,  // programs of the call actions run at once
    SipPassword,         // a SIP line's password (the line name holds the user); never logged
    CurrentDDESetting,   // written by the Remote Setup dialog
    // The contacts sync (carddav/): the address book and how often it is read.
    ContactsURL,
    ContactsUser,
    ContactsPassword,    // the desktop program keeps it in the person's own file (0600)
    ContactsInterval,    // minutes; 0 turns the periodic sync off
    ContactsCertificate, // SHA-256 fingerprint of a self-signed server's certificate
};

/** One value to store. */
using SettingValue = std::pair<Setting, QString>;

/** How a setting's text is read. */
enum class SettingKind
{
    Text,   // as stored
    Number, // a decimal integer; other text reads as the default
    Port,   // a TCP port (ParsePort); "0" turns off what it opens where the default is "0"
};

/** A Port setting as read. */
struct TPortSetting
{
    /** The stored text without the blanks around it; the default when missing or empty. */
    QString text;
    /** The port; 0 when the setting is off or its text is no port. */
    quint16 port = 0;
    /** "0" in a setting whose default is "0": what it would open stays closed. */
    bool off = false;
    bool isValid() const { return port != 0; }
};

namespace Settings {

/** Every setting, in the order of the table. */
const QList<Setting>& all();

/** The name in the file ("Mode", "ServerPort", ...); found there in any letter case. */
QString name(Setting setting);
/** The text a setting reads as when it is missing or empty. */
QString defaultText(Setting setting);
/** Characters kept of its text; longer text is cut. 0: kept whole. */
int capacity(Setting setting);
SettingKind kind(Setting setting);
/**
 * Whether only the daemon reads the setting (the web page's): it is kept in the machine's
 * file alone, since a value in a person's own file would never be read.
 */
bool daemonOnly(Setting setting);

/** The setting of that name in the file, in any letter case. */
std::optional<Setting> find(const QString& name);
/**
 * Why value cannot be stored as setting, as a person setting it by hand should hear it;
 * empty when it can. An empty value is always fine: it reads as the default.
 */
QString valueProblem(Setting setting, const QString& value);

/** The stored text (any kind), or the default when missing or empty; cut to capacity. */
QString text(Setting setting);
/** A Number setting; text that is not a decimal number reads as the default. */
int number(Setting setting);
/** A Port setting. */
TPortSetting port(Setting setting);

/** Stores value, cut to capacity; false when it could be stored nowhere (and so reported). */
bool write(Setting setting, const QString& value);
bool write(Setting setting, int value);
/** Stores several values, each cut to capacity, with one replacement of each file touched. */
SettingsWriteResult write(const QList<SettingValue>& values);

} // namespace Settings

/**
 * The in-memory settings record held by the controller. Its text fields hold the
 * capacities of their rows; a Port that the record holds as a number reads as 0 when off
 * and as InvalidPort when its text is no port (Settings::port has the text).
 */
struct TAppSettings
{
    static constexpr int InvalidPort = -1;

    int Language = 1;
    int Mode = 0;
    ShortText<100> Modem;
    ShortText<20> ServerAddress; // from the command line, never stored
    ShortText<10> ServerPort;    // kept as typed: the server and the client read the port
    ShortText<100> Directory;
    ShortText<250> VFCallerName;
    ShortText<250> VFCallerNumber;
    int SpeakCallerInfo = 0;
    /** The NCID-protocol server's port; 0 leaves it off. */
    int NCIDPort = 0;
    /** The MQTT broker; an empty host leaves MQTT off. */
    ShortText<255> MQTTHost;
    int MQTTPort = 1883;
    ShortText<200> MQTTTopic;
    ShortText<100> MQTTUser;
    ShortText<100> MQTTPassword;
    int MQTTTLS = 0;
    /**
     * 1: each call shown in Active mode also raises a desktop notification. Not written at
     * exit: the preferences store it when it changes.
     */
    int Notify = 1;

    /** Whether the record has a field for setting (the controller's settings). */
    static bool Holds(Setting setting);

    /**
     * Reads the given settings from the store into the record, each with its default and
     * cut to its capacity, and remembers that they were read.
     */
    void Load(std::initializer_list<Setting> settings);
    /**
     * Writes back the given settings, but only those that Load read: a program stopped
     * before its start-up read a value must not replace it with an empty record's. False
     * when they could be stored nowhere (and so reported).
     */
    bool Save(std::initializer_list<Setting> settings) const;
    /** Writes one setting now (the line chosen automatically at start-up). */
    bool SaveNow(Setting setting) const;
    bool WasLoaded(Setting setting) const;
    /** A field's value as Save writes it. */
    QString ValueText(Setting setting) const;

private:
    quint64 m_loaded = 0;
};
