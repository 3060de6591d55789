#include "announce/media/TamWavePro.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QBuffer>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

TamWavePro::TamWavePro(QObject* parent) : WavePlayer(parent)
{
    createPlayer();
}

TamWavePro::~TamWavePro()
{
    m_playing = false;
    m_player->stop();
}

void TamWavePro::createPlayer()
{
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(m_player);
    m_player->setAudioOutput(m_output);
    QMediaPlayer* player = m_player;
    connect(player, &QMediaPlayer::mediaStatusChanged, this,
            [this, player](QMediaPlayer::MediaStatus status) {
                if (player != m_player)
                    return;
                if (status == QMediaPlayer::EndOfMedia)
                    reportEnd();
                else if (status == QMediaPlayer::InvalidMedia)
                    reportFailure(player->errorString().isEmpty()
                                      ? QStringLiteral("not a sound file")
                                      : player->errorString());
            });
    connect(player, &QMediaPlayer::errorOccurred, this,
            [this, player](QMediaPlayer::Error, const QString& text) {
                if (player == m_player)
                    reportFailure(text);
            });
    connect(player, &QMediaPlayer::durationChanged, this, [this, player](qint64 ms) {
        if (player == m_player && m_playing && ms > 0)
            Q_EMIT durationKnown(ms);
    });
}

void TamWavePro::replacePlayer(bool now)
{
    // A player whose playback was given up can still report that playback later (its end
    // comes once the sound server takes sound again) and so end the next one early: the
    // next playback gets a player of its own.
    m_player->stop();
    if (now)
        delete m_player;
    else
        m_player->deleteLater(); // it is reporting right now
    createPlayer();
}

bool TamWavePro::prepare()
{
    m_playing = false;
    m_player->stop();
    m_player->setSource(QUrl());
    // The backend may still hold the previous stream for a moment.
    if (m_buffer)
        m_buffer->deleteLater();
    m_buffer = nullptr;
    // Without a sound server GStreamer still "plays" into nothing; say so instead.
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        Q_EMIT failed(QStringLiteral("no sound device"));
        return false;
    }
    // Follows the desktop's default device as it is at the time of each playback.
    m_output->setDevice(device);
    // Reports from here on belong to the new playback (some come while the source is set).
    m_playing = true;
    return true;
}

void TamWavePro::Play(const QString& fileName)
{
    if (!prepare())
        return;
    m_player->setSource(QUrl::fromLocalFile(fileName));
    if (m_playing)
        m_player->play();
}

void TamWavePro::PlayData(const QByteArray& wave)
{
    if (!prepare())
        return;
    m_buffer = new QBuffer(this);
    m_buffer->setData(wave);
    m_buffer->open(QIODevice::ReadOnly);
    // The name tells the backend what kind of data the stream holds.
    m_player->setSourceDevice(m_buffer, QUrl(QStringLiteral("speech.wav")));
    if (m_playing)
        m_player->play();
}

void TamWavePro::Stop()
{
    if (m_playing) {
        m_playing = false;
        replacePlayer(true);
    } else {
        m_player->stop();
    }
}

void TamWavePro::reportEnd()
{
    if (!m_playing)
        return;
    m_playing = false;
    Q_EMIT ended();
}

void TamWavePro::reportFailure(const QString& message)
{
    if (!m_playing)
        return;
    m_playing = false;
    replacePlayer(false);
    Q_EMIT failed(message);
}
