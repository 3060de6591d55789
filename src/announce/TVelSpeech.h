#pragma once
/**
 * Speech for one announcement.
 *
 * The speech engine turns a text into samples; the samples go as a wave to the function
 * given at construction, which plays them through the same player as the voice files and
 * returns when they have been heard. So SpeakText is synchronous for its caller while the
 * event loop keeps running during the playback, and speech reaches the same sound device
 * as the voice files.
 *
 * The voice is the one of the user's language (LC_ALL, else LC_MESSAGES, else LANG) when
 * the engine has one, else the engine's default voice; nothing else (rate, volume) is set.
 */
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class SpeechEngine;

class TVelSpeech
{
public:
    /** Plays a RIFF wave of speech and returns when it has been played (or given up). */
    using WavePlayback = std::function<void(const QByteArray& wave, const QString& text)>;

    /** The longest text spoken; a longer one is cut (a name or number is far shorter). */
    static constexpr int MaxSpokenChars = 250;

    /** Chooses the voice; no engine, or one that cannot start, leaves nothing to speak with. */
    TVelSpeech(SpeechEngine* engine, WavePlayback playback);
    TVelSpeech(const TVelSpeech&) = delete;
    TVelSpeech& operator=(const TVelSpeech&) = delete;

    /**
     * Speaks text and returns when it has been heard. True when there is a voice,
     * whatever happened while speaking; false (and nothing done) without one.
     */
    bool SpeakText(const QString& text);

    /** The engine's start: its sample rate, or -1 without an engine or a voice. */
    int ResultCode() const { return m_result; }
    /** The language of the voice that speaks ("de", "en-gb"...); empty without a voice. */
    QString VoiceLanguage() const { return m_voice; }

    /** The user's locale as the C library reads it: LC_ALL, else LC_MESSAGES, else LANG. */
    static QString UserLocale();
    /**
     * The voice language for a locale ("de_DE.UTF-8" → "de-de" when offered, else "de"),
     * chosen among the languages the engine offers; empty when none fits (C, POSIX...).
     */
    static QString VoiceLanguageFor(const QString& locale, const QStringList& offered);

    /** Speech samples (16-bit mono) as a RIFF wave. */
    static QByteArray WaveOf(const QByteArray& samples, int sampleRate);

private:
    SpeechEngine* m_engine;
    WavePlayback m_playback;
    int m_result = -1;
    QString m_voice;
};
