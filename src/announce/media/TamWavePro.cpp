#include "announce/media/TamWavePro.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QBuffer>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

TamWavePro::TamWavePro(QObject* parent)
    : WavePlayer(parent), m_player(new QMediaPlayer(this)), m_output(new QAudioOutput(this))
{
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::EndOfMedia)
                    reportEnd();
                else if (status == QMediaPlayer::InvalidMedia)
                    reportFailure(m_player->errorString().isEmpty()
                                      ? QStringLiteral("not a sound file")
                                      : m_player->errorString());
            });
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& text) { reportFailure(text); });
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        if (m_playing && ms > 0)
            Q_EMIT durationKnown(ms);
    });
}

TamWavePro::~TamWavePro()
{
    m_playing = false;
    m_player->stop();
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
    m_playing = false;
    m_player->stop();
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
    m_player->stop();
    Q_EMIT failed(message);
}
