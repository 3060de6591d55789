// Test needs: sound server
/**
 * The cost of an announcement: the CPU time the process uses while a 3-second voice file
 * plays through the desktop's wave player into the null sink of a private sound server
 * (run-benchmarks starts it), measured over all threads and for the waiting main thread
 * alone. For comparison, the same playback waited for by testing the playing flag again
 * at once, as a wave control without an end event would need. And the time espeak-ng
 * takes to turn a name and a number into samples.
 */
#include "announce/TAnnouncer.h"
#include "announce/TVelSpeech.h"
#include "announce/media/TEspeakEngine.h"
#include "announce/media/TamWavePro.h"
#include "common/Rt_common.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString writeTone(const QString& path, int ms)
{
    const int rate = 22050;
    const int count = rate * ms / 1000;
    QByteArray samples(count * 2, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * 440 * i / rate)),
                                samples.data() + 2 * i);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write(TVelSpeech::WaveOf(samples, rate));
    return path;
}

struct Figures
{
    double wallMs;
    double processCpuMs;
    double mainThreadCpuMs;
};

template <class Wait> Figures measure(Wait wait)
{
    QElapsedTimer clock;
    const double process = cpuSeconds(RUSAGE_SELF);
    const double thread = cpuSeconds(RUSAGE_THREAD);
    clock.start();
    wait();
    return {double(clock.elapsed()), (cpuSeconds(RUSAGE_SELF) - process) * 1000,
            (cpuSeconds(RUSAGE_THREAD) - thread) * 1000};
}

Figures median(std::vector<Figures> runs)
{
    const auto mid = runs.begin() + qsizetype(runs.size() / 2);
    std::nth_element(runs.begin(), mid, runs.end(), [](const Figures& a, const Figures& b) {
        return a.processCpuMs < b.processCpuMs;
    });
    return *mid;
}

void print(const char* what, const Figures& f)
{
    std::printf("%-44s wall %6.0f ms   CPU %7.1f ms (main thread %7.1f ms)\n", what, f.wallMs,
                f.processCpuMs, f.mainThreadCpuMs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString tone = writeTone(AppFolder() + QStringLiteral("three-seconds.wav"), 3000);
    const QString shortTone = writeTone(AppFolder() + QStringLiteral("short.wav"), 200);
    const int runs = 3;

    TamWavePro player;
    TEspeakEngine engine;
    TAnnouncer announcer;
    announcer.SetPlayer(&player);
    // The first playback loads the backend's plugins; that is start-up, not playing.
    announcer.PlayVoiceFile(shortTone);

    std::vector<Figures> waited;
    for (int i = 0; i < runs; ++i)
        waited.push_back(measure([&] { announcer.PlayVoiceFile(tone); }));

    std::vector<Figures> polled;
    for (int i = 0; i < runs; ++i) {
        polled.push_back(measure([&] {
            player.Play(tone);
            while (player.Playing())
                QCoreApplication::processEvents();
        }));
    }

    std::printf("A 3-second voice file, median of %d playbacks:\n", runs);
    print("  waited for in a local event loop", median(waited));
    print("  waited for by testing again at once", median(polled));
    std::printf("  (target for the event-loop wait: under 100 ms of CPU time)\n");

    std::printf("Speech synthesis with espeak-ng (samples only, not played):\n");
    for (const QString& text : {QStringLiteral("Alice Example"), QStringLiteral("555-123-4567")}) {
        qsizetype bytes = 0;
        TVelSpeech speech(
            &engine, [&bytes](const QByteArray& wave, const QString&) { bytes = wave.size(); });
        QElapsedTimer clock;
        clock.start();
        speech.SpeakText(text);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        std::printf("  %-16s %6.1f ms for %.2f s of speech (voice %s)\n", qPrintable(text), ms,
                    double(bytes - 44) / 2 / speech.ResultCode(),
                    qPrintable(speech.VoiceLanguage()));
    }
    return 0;
}
