#pragma once
/**
 * The machine-wide settings store: section [Settings] of an INI file shared by the
 * desktop program and the daemon ($RINGTELL_SETTINGS, else the system-wide default).
 * Each call opens the store afresh; nothing is cached and nothing is ever reported.
 */
#include "common/Rt_common.h"

#include <QString>

#include <functional>

/** Path of the settings file. */
QString SettingsFilePath();

/** The stored text of name, or def when it is missing or empty. */
QString ReadSetting(const QString& name, const QString& def);
/** Stores value under name; a store that cannot be written loses it silently. */
void WriteSetting(const QString& name, const QString& value);

/** Sees every WriteSetting call, in order (for diagnostics and tests); empty detaches. */
void SetSettingsWriteObserver(std::function<void(const QString& name, const QString& value)> observer);

/** A stored integer; text that is not a decimal number reads as def. */
int ReadIntSetting(const QString& name, int def);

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

/** The in-memory settings record held by the controller. */
struct TAppSettings
{
    int Language = 1;
    int Mode = 0;
    ShortText<100> Modem;
    ShortText<20> ServerAddress;
    ShortText<10> ServerPort;
    ShortText<100> Directory;
    ShortText<250> VFCallerName;
    ShortText<250> VFCallerNumber;
    int SpeakCallerInfo = 0;
};
