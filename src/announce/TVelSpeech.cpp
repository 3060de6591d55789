#include "announce/TVelSpeech.h"

#include "common/Rt_common.h"

#include <QFile>
#include <QtEndian>

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <cstring>
#include <vector>

namespace {

/** The engine of the process: started at the first use, never shut down. */
struct Engine
{
    int result = -1;
    QStringList languages;
};

/** Where the synthesis callback puts its samples while SpeakText runs. */
std::vector<short>* collected = nullptr;
/** Two minutes of speech at most; the callback stops the synthesis there. */
constexpr size_t maxSamples = size_t(22050) * 120;

int collectSamples(short* wave, int count, espeak_EVENT*)
{
    if (!collected)
        return 1;
    if (wave && count > 0)
        collected->insert(collected->end(), wave, wave + count);
    return collected->size() > maxSamples ? 1 : 0;
}

Engine startEngine(const QString& dataFolder)
{
    Engine engine;
    const QByteArray folder = QFile::encodeName(dataFolder);
    espeak_ng_InitializePath(dataFolder.isEmpty() ? nullptr : folder.constData());
    // The engine's own start (espeak_Initialize) ends the process when its data is missing.
    espeak_ng_ERROR_CONTEXT context = nullptr;
    if (espeak_ng_Initialize(&context) != ENS_OK) {
        espeak_ng_ClearErrorContext(&context);
        return engine;
    }
    if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK)
        return engine;
    engine.result = espeak_ng_GetSampleRate();
    espeak_SetSynthCallback(collectSamples);
    // Each voice lists its languages as a priority byte and a zero-terminated name, the
    // list ending with a zero priority.
    const espeak_VOICE** voices = espeak_ListVoices(nullptr);
    for (int i = 0; voices && voices[i]; ++i) {
        for (const char* p = voices[i]->languages; p && *p;) {
            const char* name = p + 1;
            engine.languages << QString::fromUtf8(name);
            p = name + std::strlen(name) + 1;
        }
    }
    engine.languages.removeDuplicates();
    return engine;
}

const Engine& engineFor(const QString& dataFolder)
{
    static const Engine engine = startEngine(dataFolder);
    return engine;
}

} // namespace

TVelSpeech::TVelSpeech(WavePlayback playback, const QString& dataFolder)
    : m_playback(std::move(playback))
{
    const Engine& engine = engineFor(dataFolder);
    m_result = engine.result;
    if (m_result < 0)
        return;

    espeak_ERROR selected = EE_NOT_FOUND;
    const QByteArray language = VoiceLanguageFor(UserLocale(), engine.languages).toUtf8();
    if (!language.isEmpty()) {
        espeak_VOICE wanted{};
        wanted.languages = language.constData();
        selected = espeak_SetVoiceByProperties(&wanted);
    }
    if (selected != EE_OK)
        selected = espeak_SetVoiceByName(ESPEAKNG_DEFAULT_VOICE);
    const espeak_VOICE* voice = espeak_GetCurrentVoice();
    if (selected != EE_OK || !voice) {
        m_result = -1;
        return;
    }
    // The current voice's languages hold the one it was chosen for first.
    m_voice = voice->languages && *voice->languages ? QString::fromUtf8(voice->languages + 1)
                                                    : QString::fromUtf8(ESPEAKNG_DEFAULT_VOICE);
}

TVelSpeech::~TVelSpeech() = default;

bool TVelSpeech::SpeakText(const QString& text)
{
    if (m_result < 0)
        return false;
    const QString said = CutText(text, MaxSpokenChars);
    if (said.trimmed().isEmpty())
        return true;

    std::vector<short> samples;
    collected = &samples;
    const QByteArray utf8 = said.toUtf8();
    espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                 nullptr, nullptr);
    collected = nullptr;

    if (!samples.empty() && m_playback) {
        const QByteArray raw(reinterpret_cast<const char*>(samples.data()),
                             qsizetype(samples.size() * sizeof(short)));
        m_playback(WaveOf(raw, m_result), said);
    }
    return true;
}

QString TVelSpeech::UserLocale()
{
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
    base = base.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (base.isEmpty() || base == QLatin1String("c") || base == QLatin1String("posix"))
        return {};
    const QString language = base.section(QLatin1Char('-'), 0, 0);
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
