#pragma once
/**
 * The speech synthesiser TVelSpeech speaks with. The desktop program gives the announcer
 * one built on espeak-ng (announce/media/TEspeakEngine); it lives beside the wave player,
 * out of the core library, so the daemon, which never announces, links no speech engine
 * and no sound library.
 */
#include <QByteArray>
#include <QString>
#include <QStringList>

class SpeechEngine
{
public:
    virtual ~SpeechEngine() = default;

    /** Samples per second of what Synthesize gives; 0 or less when the engine has not started. */
    virtual int SampleRate() = 0;
    /** The languages it has voices for ("de", "en-gb", "fr-fr"...). */
    virtual QStringList Languages() = 0;
    /**
     * Chooses the voice of language, or the engine's default voice for an empty language
     * or one it lacks; false when there is no voice at all.
     */
    virtual bool SelectVoice(const QString& language) = 0;
    /** The language of the chosen voice. */
    virtual QString VoiceLanguage() = 0;
    /** text spoken by the chosen voice, as 16-bit mono samples; empty when nothing is said. */
    virtual QByteArray Synthesize(const QString& text) = 0;
};
