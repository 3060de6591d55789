#include "announce/media/TEspeakEngine.h"

#include <QFile>

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <cstring>

namespace {

/** The engine of the process. */
struct Engine
{
    int sampleRate = -1;
    QStringList languages;
};

/** Where the synthesis callback puts its samples while Synthesize runs. */
QByteArray* collected = nullptr;
/** Two minutes of speech at most; the callback stops the synthesis there. */
constexpr qsizetype maxBytes = qsizetype(22050) * 2 * 120;

int collectSamples(short* wave, int count, espeak_EVENT*)
{
    if (!collected)
        return 1;
    if (wave && count > 0)
        collected->append(reinterpret_cast<const char*>(wave), qsizetype(count) * 2);
    return collected->size() > maxBytes ? 1 : 0;
}

Engine startEngine(const QString& dataFolder)
{
    Engine engine;
    const QByteArray folder = QFile::encodeName(dataFolder);
    espeak_ng_InitializePath(dataFolder.isEmpty() ? nullptr : folder.constData());
    // espeak_Initialize would end the process when its data is missing.
    espeak_ng_ERROR_CONTEXT context = nullptr;
    if (espeak_ng_Initialize(&context) != ENS_OK) {
        espeak_ng_ClearErrorContext(&context);
        return engine;
    }
    if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK)
        return engine;
    engine.sampleRate = espeak_ng_GetSampleRate();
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

TEspeakEngine::TEspeakEngine(const QString& dataFolder) : m_dataFolder(dataFolder) {}

int TEspeakEngine::SampleRate()
{
    return engineFor(m_dataFolder).sampleRate;
}

QStringList TEspeakEngine::Languages()
{
    return engineFor(m_dataFolder).languages;
}

bool TEspeakEngine::SelectVoice(const QString& language)
{
    if (SampleRate() <= 0)
        return false;
    espeak_ERROR selected = EE_NOT_FOUND;
    if (!language.isEmpty()) {
        const QByteArray name = language.toUtf8();
        espeak_VOICE wanted{};
        wanted.languages = name.constData();
        selected = espeak_SetVoiceByProperties(&wanted);
    }
    if (selected != EE_OK)
        selected = espeak_SetVoiceByName(ESPEAKNG_DEFAULT_VOICE);
    return selected == EE_OK && espeak_GetCurrentVoice();
}

QString TEspeakEngine::VoiceLanguage()
{
    if (SampleRate() <= 0)
        return {};
    // The current voice's languages hold the one it was chosen for first.
    const espeak_VOICE* voice = espeak_GetCurrentVoice();
    if (!voice || !voice->languages || !*voice->languages)
        return QString::fromUtf8(ESPEAKNG_DEFAULT_VOICE);
    return QString::fromUtf8(voice->languages + 1);
}

QByteArray TEspeakEngine::Synthesize(const QString& text)
{
    if (SampleRate() <= 0)
        return {};
    QByteArray samples;
    collected = &samples;
    const QByteArray utf8 = text.toUtf8();
    espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                 nullptr, nullptr);
    collected = nullptr;
    return samples;
}
