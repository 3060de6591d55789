#include "announce/TAnnouncer.h"

#include "announce/TVelSpeech.h"
#include "announce/WavePlayer.h"
#include "common/Rt_common.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <limits>

TAnnouncer::TAnnouncer(QObject* parent) : QObject(parent) {}

TAnnouncer::~TAnnouncer() = default;

void TAnnouncer::SetCaller(std::function<QString()> name, std::function<QString()> number)
{
    m_callerName = std::move(name);
    m_callerNumber = std::move(number);
}

void TAnnouncer::SetMenuSwitch(std::function<void(bool)> menuSwitch)
{
    m_menuSwitch = std::move(menuSwitch);
}

void TAnnouncer::SetPlaybackLimits(int marginMs, int unknownDurationMs)
{
    m_marginMs = marginMs;
    m_unknownDurationMs = unknownDurationMs;
}

bool TAnnouncer::IsVoiceFile(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    // A folder or a pipe is no voice file; a pipe could block the player's reader forever.
    // An empty file is one: it was chosen as the voice, so its failure is worth a line.
    return QFileInfo(fileName).isFile();
}

void TAnnouncer::AnnounceCaller(const TAppSettings& settings)
{
    if (settings.SpeakCallerInfo == 0 || m_announcing)
        return;
    const QString nameFile = settings.VFCallerName;
    const QString numberFile = settings.VFCallerNumber;

    m_announcing = true;
    m_interrupted = false;
    if (m_menuSwitch)
        m_menuSwitch(false);
    {
        TVelSpeech speech(m_speechEngine, [this](const QByteArray& wave, const QString& text) {
            playSpeech(wave, text);
        });
        if (IsVoiceFile(nameFile)) {
            PlayVoiceFile(nameFile);
            speak(speech, m_callerName);
        }
        if (!m_interrupted && IsVoiceFile(numberFile)) {
            PlayVoiceFile(numberFile);
            speak(speech, m_callerNumber);
        }
    }
    if (m_menuSwitch)
        m_menuSwitch(true);
    m_announcing = false;
}

void TAnnouncer::speak(TVelSpeech& speech, const std::function<QString()>& text)
{
    if (!m_interrupted && text)
        speech.SpeakText(text());
}

void TAnnouncer::PlayVoiceFile(const QString& fileName)
{
    Q_EMIT partStarted(Part::VoiceFile, fileName);
    QString message;
    Outcome outcome = Outcome::Failed;
    // An empty file holds nothing to recognise; the player would still spend about two
    // seconds finding that out while the call handler waits.
    const QFileInfo file(fileName);
    if (file.isFile() && file.size() == 0)
        message = QStringLiteral("the file is empty");
    else
        outcome = playAndWait(
            [this, &fileName] {
                if (m_player)
                    m_player->Play(fileName);
            },
            &message);
    if (outcome == Outcome::Failed)
        WriteLog(LogPriority::Error, LanguageText(QStringLiteral("msgErrorInPlaying")) + fileName +
                                         QStringLiteral(" => ") + message);
    Q_EMIT partEnded(Part::VoiceFile, fileName);
}

void TAnnouncer::playSpeech(const QByteArray& wave, const QString& text)
{
    Q_EMIT partStarted(Part::Speech, text);
    // An error while speaking is not reported: the announcement simply goes on.
    QString message;
    playAndWait(
        [this, &wave] {
            if (m_player)
                m_player->PlayData(wave);
        },
        &message);
    Q_EMIT partEnded(Part::Speech, text);
}

TAnnouncer::Outcome TAnnouncer::playAndWait(const std::function<void()>& start, QString* message)
{
    if (!m_player) {
        *message = QStringLiteral("no sound output");
        return Outcome::Failed;
    }

    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    Outcome outcome = Outcome::Interrupted;
    const auto finish = [&](Outcome how, const QString& text) {
        if (done)
            return;
        done = true;
        outcome = how;
        *message = text;
        loop.quit();
    };

    // The connections go with this context object when the wait is over.
    QObject context;
    connect(m_player, &WavePlayer::ended, &context, [&] { finish(Outcome::Ended, {}); });
    connect(m_player, &WavePlayer::failed, &context,
            [&](const QString& text) { finish(Outcome::Failed, text); });
    connect(m_player, &WavePlayer::durationKnown, &context, [&](qint64 ms) {
        limit.start(
            int(qBound(qint64(0), ms + m_marginMs, qint64(std::numeric_limits<int>::max()))));
    });
    connect(&limit, &QTimer::timeout, &context, [&] {
        finish(Outcome::Failed, QStringLiteral("the playback did not end within %1 s")
                                    .arg(double(clock.elapsed()) / 1000.0, 0, 'f', 1));
    });
    limit.start(m_unknownDurationMs);

    start();
    // The player may have answered already; a quit asked for before ends the loop at once.
    if (!done)
        loop.exec();
    if (outcome != Outcome::Ended)
        m_player->Stop();
    if (!done)
        m_interrupted = true;
    return outcome;
}
