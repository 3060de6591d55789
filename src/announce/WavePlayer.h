#pragma once
/**
 * The wave player the announcer plays through. The desktop program gives it one built on
 * Qt Multimedia (announce/media/TamWavePro); that library links Qt Gui, so it stays out
 * of the core library and out of the daemon, which never announces.
 *
 * Starting a playback returns at once. Each playback then reports exactly one of ended()
 * or failed(), possibly before Play returns; durationKnown() may come before either. Stop
 * ends a playback that is still running and reports nothing more about it.
 */
#include <QByteArray>
#include <QObject>
#include <QString>

class WavePlayer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /** Starts playing a sound file. */
    virtual void Play(const QString& fileName) = 0;
    /** Starts playing a complete RIFF wave held in memory (synthesised speech). */
    virtual void PlayData(const QByteArray& wave) = 0;
    virtual void Stop() = 0;

Q_SIGNALS:
    /** The length of the sound on its way, in milliseconds. */
    void durationKnown(qint64 ms);
    /** The whole sound has been played. */
    void ended();
    /** The sound cannot be played: not audio, no sound device, an error of the backend. */
    void failed(const QString& message);
};
