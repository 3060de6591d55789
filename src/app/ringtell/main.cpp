/**
 * ringtell: the desktop caller-ID program. It starts invisible as an icon in the
 * notification area, pops up the caller when the line rings and keeps the caller list.
 */
#include "TDemoShots.h"
#include "TSingleInstance.h"

#include "announce/TAnnouncer.h"
#include "announce/media/TEspeakEngine.h"
#include "announce/media/TamWavePro.h"
#include "core/TRingtellForm.h"
#include "core/widgets/TMessageBox.h"
#include "core/widgets/TRingtellWindow.h"
#include "service/TSignalWatcher.h"

#include <QApplication>

#include <csignal>
#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ringtell"));
    QApplication::setApplicationDisplayName(QStringLiteral("Look who is calling"));
    QApplication::setApplicationVersion(QStringLiteral(RINGTELL_VERSION));
    // The window only hides; the program ends by its Exit commands.
    QApplication::setQuitOnLastWindowClosed(false);

    TSingleInstance instance;
    if (!instance.acquire()) {
        TMessageBox::notice(nullptr, QStringLiteral("Ringtell"), TMessageBox::Information,
                            QStringLiteral("Ringtell is already running as icon in taskbar"));
        return 0;
    }

    TRingtellForm form;
    TamWavePro amWave;
    TEspeakEngine speech;
    form.Announcer().SetPlayer(&amWave);
    form.Announcer().SetSpeechEngine(&speech);
    TRingtellWindow window(&form);
    QObject::connect(&form, &TRingtellForm::exitRequested, &app, &QCoreApplication::quit);

    // Logging off, shutting down and a stop signal all end the program the way Exit does.
    const auto endSession = [&form] {
        if (!form.Terminating())
            form.ExitApplication();
    };
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, endSession);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, endSession);
    TSignalWatcher stopSignals(false);
    QObject::connect(&stopSignals, &TSignalWatcher::terminationSignal, &form, endSession);

    std::unique_ptr<TDemoShots> demo;
    if (qEnvironmentVariableIsSet("RINGTELL_DEMO_SCREENSHOTS"))
        demo = std::make_unique<TDemoShots>(
            qEnvironmentVariable("RINGTELL_DEMO_SCREENSHOTS"), [&form] { form.Open1Click(); },
            [&window] { window.Preferences1Click(); });
    // The Calls window, as File > Calls opens it.
    if (demo)
        demo->AddSignalCommand(SIGRTMIN + 1, [&window] { window.Calls1Click(); });

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    form.FormCreate(arguments);
    if (form.Terminating())
        return 0;
    return app.exec();
}
