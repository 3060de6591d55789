/*
 * Prepares speech for one announcement and turns engine samples into RIFF waves for the playback
 * function. The constructor chooses a voice from the user's locale and keeps the engine's sample
 * rate in m_result. That value is both the voice check SpeakText makes and the rate written into
 * each wave header.
 */
#include "announce/TVelSpeech.h"

#include "announce/SpeechEngine.h"
#include "common/Rt_common.h"

#include <QtEndian>

TVelSpeech::TVelSpeech(SpeechEngine* engine, WavePlayback playback)
    : m_engine(engine), m_playback(std::move(playback))
{
    // m_result stays -1 without an engine, a positive sample rate or a chosen voice, so SpeakText
    // then does nothing.
    if (!m_engine || m_engine->SampleRate() <= 0)
        return;
    if (!m_engine->SelectVoice(VoiceLanguageFor(UserLocale(), m_engine->Languages())))
        return;
    m_result = m_engine->SampleRate();
    m_voice = m_engine->VoiceLanguage();
}

bool TVelSpeech::SpeakText(const QString& text)
{
    if (m_result < 0)
        return false;
    const QString said = CutText(text, MaxSpokenChars);
    // Text that is blank after being cut to 250 characters counts as spoken with nothing played;
    // so do empty samples.
    if (said.trimmed().isEmpty())
        return true;
    const QByteArray samples = m_engine->Synthesize(said);
    if (!samples.isEmpty() && m_playback)
        m_playback(WaveOf(samples, m_result), said);
    return true;
}

QString TVelSpeech::UserLocale()
{
    // The first non-empty variable wins; one set to an empty string counts as unset.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QString TVelSpeech::VoiceLanguageFor(const QString& locale, const QStringList& offered)
{
    // language[_territory][.codeset][@modifier]
    QString base = locale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    // Example: "de_DE.UTF-8@euro" is cut to "de_DE" and becomes "de-de"; "C.UTF-8" becomes "c" and
    // gets no voice.
    base = base.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (base.isEmpty() || base == QLatin1String("c") || base == QLatin1String("posix"))
        return {};
    const QString language = base.section(QLatin1Char('-'), 0, 0);
    // The whole base is tried against every offered name before the bare language, so "de-de"
    // beats "de". The match ignores case and returns the engine's own spelling.
    for (const QString& candidate : {base, language}) {
        for (const QString& name : offered) {
            if (name.compare(candidate, Qt::CaseInsensitive) == 0)
                return name;
        }
    }
    return {};
}

QByteArray TVelSpeech::WaveOf(const QByteArray& samples, int sampleRate)
{
    QByteArray wave;
    wave.reserve(44 + samples.size());
    const auto put32 = [&wave](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wave.append(b, 4);
    };
    const auto put16 = [&wave](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wave.append(b, 2);
    };
    // Example: 1000 bytes of samples at 22050 Hz give a RIFF size of 1036 (the wave less its first
    // 8 bytes), 44100 bytes per second and a wave of 1044 bytes.
    const quint32 dataSize = quint32(samples.size());
    wave.append("RIFF", 4);
    put32(36 + dataSize);
    wave.append("WAVEfmt ", 8);
    put32(16);                      // size of the format block
    put16(1);                       // PCM
    put16(1);                       // mono
    put32(quint32(sampleRate));     // frames per second
    put32(quint32(sampleRate) * 2); // bytes per second
    put16(2);                       // bytes per frame
    put16(16);                      // bits per sample
    wave.append("data", 4);
    put32(dataSize);
    wave.append(samples);
    return wave;
}
