#pragma once
/**
 * The speech engine of the desktop program: espeak-ng in its synchronous mode, which
 * gives the samples to the program instead of playing them itself, so speech plays
 * through the announcer's wave player like the voice files.
 *
 * espeak-ng keeps its state per process, and version 1.51 can deadlock in
 * espeak_Terminate. So the engine is started once, at the first use by any object, with
 * that object's data folder, and never shut down; objects only choose voices and speak.
 * Main thread only.
 */
#include "announce/SpeechEngine.h"

class TEspeakEngine : public SpeechEngine
{
public:
    /** dataFolder holds espeak-ng-data; empty takes the system's. */
    explicit TEspeakEngine(const QString& dataFolder = QString());

    int SampleRate() override;
    QStringList Languages() override;
    bool SelectVoice(const QString& language) override;
    QString VoiceLanguage() override;
    QByteArray Synthesize(const QString& text) override;

private:
    QString m_dataFolder;
};
