#pragma once
/**
 * The wave player of the desktop program: Qt Multimedia's QMediaPlayer (GStreamer) with
 * a QAudioOutput on the current default sound device. Files play from disk, speech from
 * memory. It translates the player's states into WavePlayer's reports: EndOfMedia is
 * ended(); an error, InvalidMedia or no sound device at all is failed().
 */
#include "announce/WavePlayer.h"

class QAudioOutput;
class QBuffer;
class QMediaPlayer;

class TamWavePro : public WavePlayer
{
    Q_OBJECT

public:
    explicit TamWavePro(QObject* parent = nullptr);
    ~TamWavePro() override;

    void Play(const QString& fileName) override;
    void PlayData(const QByteArray& wave) override;
    void Stop() override;

    /** True while a playback has been started and has not yet reported its end. */
    bool Playing() const { return m_playing; }

private:
    void createPlayer();
    void replacePlayer(bool now);
    /** Clears the previous source; false (and failed()) when there is no sound device. */
    bool prepare();
    void reportEnd();
    void reportFailure(const QString& message);

    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    QBuffer* m_buffer = nullptr;
    bool m_playing = false;
};
