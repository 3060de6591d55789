#pragma once
/**
 * Announces a caller aloud: the name's voice file, the name spoken, the number's voice
 * file, the number spoken. The controller owns one and calls AnnounceCaller from its call
 * handler; the desktop program gives it a wave player and a speech engine, the daemon
 * never announces.
 *
 *     announcer.SetPlayer(&wavePlayer);
 *     announcer.SetCaller([&] { return name; }, [&] { return number; });
 *     announcer.SetMenuSwitch([&](bool on) { view->SetMenuEnabled(on); });
 *     announcer.AnnounceCaller(settings);   // returns when everything has been heard
 *
 * Every wait is a local event loop, so timers, sockets and windows stay alive while a
 * file or speech plays; the top-level menu is switched off meanwhile so that no menu
 * command starts in the middle. A wait ends with the player's end or error, or when the
 * playback overruns its length by EndMarginMs (UnknownDurationMs while the length is not
 * known): a stuck sound system never holds the call handler. When the program is asked
 * to quit during a wait, the rest of the announcement is dropped.
 */
#include <QObject>
#include <QString>

#include <functional>

class SpeechEngine;
class TVelSpeech;
class WavePlayer;
struct TAppSettings;

class TAnnouncer : public QObject
{
    Q_OBJECT

public:
    enum class Part
    {
        VoiceFile,
        Speech
    };
    Q_ENUM(Part)

    static constexpr int EndMarginMs = 10 * 1000;
    static constexpr int UnknownDurationMs = 5 * 60 * 1000;

    explicit TAnnouncer(QObject* parent = nullptr);
    ~TAnnouncer() override;

    /** The player of voice files and speech; none makes every playback fail. */
    void SetPlayer(WavePlayer* player) { m_player = player; }
    WavePlayer* Player() const { return m_player; }
    /** Where the caller's name and number are read, each at the moment it is spoken. */
    void SetCaller(std::function<QString()> name, std::function<QString()> number);
    /** Switches the top-level menu items off (false) and on again (true). */
    void SetMenuSwitch(std::function<void(bool enabled)> menuSwitch);
    /** How long a playback may overrun its length, and how long it may take unmeasured. */
    void SetPlaybackLimits(int marginMs, int unknownDurationMs);
    /** The engine that speaks the name and number; none leaves the voice files alone. */
    void SetSpeechEngine(SpeechEngine* engine) { m_speechEngine = engine; }

    /**
     * Announces the current caller as the settings ask (SpeakCallerInfo, VFCallerName,
     * VFCallerNumber, read now) and returns when the announcement is over. A voice file
     * that is not there, or is a folder or a pipe, skips its file and its speech; one that
     * is there and cannot be played (empty, or no sound) is logged once and the speech
     * after it still comes.
     */
    void AnnounceCaller(const TAppSettings& settings);
    /** Plays one voice file and returns when it has ended; a failure goes to the log. */
    void PlayVoiceFile(const QString& fileName);
    bool Announcing() const { return m_announcing; }

    /** A file the announcement plays (or reports as unplayable): a regular file. */
    static bool IsVoiceFile(const QString& fileName);

Q_SIGNALS:
    /** A voice file (its name) or speech (its text) starts playing. */
    void partStarted(TAnnouncer::Part part, const QString& what);
    /** ... and is over, heard or given up. */
    void partEnded(TAnnouncer::Part part, const QString& what);

private:
    enum class Outcome
    {
        Ended,
        Failed,
        Interrupted
    };
    Outcome playAndWait(const std::function<void()>& start, QString* message);
    void playSpeech(const QByteArray& wave, const QString& text);
    void speak(TVelSpeech& speech, const std::function<QString()>& text);

    WavePlayer* m_player = nullptr;
    std::function<QString()> m_callerName;
    std::function<QString()> m_callerNumber;
    std::function<void(bool)> m_menuSwitch;
    SpeechEngine* m_speechEngine = nullptr;
    int m_marginMs = EndMarginMs;
    int m_unknownDurationMs = UnknownDurationMs;
    bool m_announcing = false;
    bool m_interrupted = false;
};
