#pragma once
/**
 * The machine-wide settings store: section [Settings] of an INI file shared by the
 * desktop program and the daemon ($RINGTELL_SETTINGS, else the system-wide default).
 *
 * The file is read and written through the profile-file layer of the record store, so
 * names match without regard to case, a value is any text but a line break and comes
 * back as it was written, and every write replaces the file whole. Each call opens the
 * store afresh; nothing is cached and nothing is ever reported.
 */
#include "common/Rt_common.h"

#include <QString>

#include <functional>
#include <initializer_list>

/** Path of the settings file. */
QString SettingsFilePath();

/** The stored text of name, or def when it is missing or empty. */
QString ReadSetting(const QString& name, const QString& def);
/** Stores value under name; a store that cannot be written loses it silently. */
void WriteSetting(const QString& name, const QString& value);

/** Sees every WriteSetting call, in order (for diagnostics and tests); empty detaches. */
void SetSettingsWriteObserver(
    std::function<void(const QString& name, const QString& value)> observer);

/** A stored integer; text that is not a decimal number reads as def. */
int ReadIntSetting(const QString& name, int def);

/** Whether text is a TCP port the program can listen on or connect to (1 to 65535). */
bool IsValidPort(const QString& text);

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

/** The stored settings of the controller, in the order the exit writes them. */
enum class Setting
{
    Mode,
    Modem,
    ServerPort,
    Directory,
    VFCallerName,
    VFCallerNumber,
    SpeakCallerInfo,
    Language,
    // Read at start-up only; the preferences do not edit them and the exit keeps them.
    NCIDPort,
    MQTTHost,
    MQTTPort,
    MQTTTopic,
    MQTTUser,
    MQTTPassword,
    MQTTTLS,
};

/** The in-memory settings record held by the controller. */
struct TAppSettings
{
    int Language = 1;
    int Mode = 0;
    ShortText<100> Modem;
    ShortText<20> ServerAddress; // from the command line, never stored
    ShortText<10> ServerPort;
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
     * Reads the given settings from the store into the record, each with its default and
     * cut to its capacity, and remembers that they were read.
     */
    void Load(std::initializer_list<Setting> settings);
    /**
     * Writes back the given settings, but only those that Load read: a program stopped
     * before its start-up read a value must not replace it with an empty record's.
     */
    void Save(std::initializer_list<Setting> settings) const;
    /** Writes one setting now (the line chosen automatically at start-up). */
    void SaveNow(Setting setting) const;
    bool WasLoaded(Setting setting) const;

    /** The stored name of a setting ("Mode", "ServerPort", ...). */
    static QString Name(Setting setting);
    /** The text a setting reads as when it is missing or empty. */
    static QString Default(Setting setting);

private:
    unsigned m_loaded = 0;
};
