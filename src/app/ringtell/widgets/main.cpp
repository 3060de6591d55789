/**
 * ringtell: the desktop caller-ID program. It starts invisible as an icon in the
 * notification area, pops up the caller when the line rings and keeps the caller list.
 */
#include "TDemoShots.h"
#include "app/ringtell/TSingleInstance.h"

#include "announce/TAnnouncer.h"
#include "announce/media/TEspeakEngine.h"
#include "announce/media/TamWavePro.h"
#include "contacts/widgets/TPictureWriter.h"
#include "controls/widgets/TMessageBox.h"
#include "core/TRingtellForm.h"
#include "core/widgets/TRingtellWindow.h"
#include "history/widgets/TfCalls.h"
#include "language/Clanguage.h"
#include "service/TSignalWatcher.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// The switches come from the program's Windows past: they are looked for in the first
// argument, in any letter case, so that "/SERVER/DEBUG" holds two of them.
constexpr char usage[] =
    "Usage: ringtell [/SERVER|/CLIENT][/DEBUG] [/IP=ADDRESS]\n"
    "       ringtell --version | --help\n"
    "\n"
    "Shows who is calling: starts as an icon in the notification area and pops up the\n"
    "caller when the line rings.\n"
    "\n"
    "Switches (in the first argument, any letter case):\n"
    "  /CLIENT       open no line; take the calls from the server named by /IP=\n"
    "  /SERVER       watch the line and share its calls with clients\n"
    "  /DEBUG        log more about the web directory lookups\n"
    "  /IP=ADDRESS   (the second argument) the server a client connects to\n"
    "  /INSTALL, /UNINSTALL\n"
    "                start nothing: no line is opened and no window shown\n"
    "  -v, --version print the version and exit\n"
    "  -h, --help    print this text and exit\n";

} // namespace

int main(int argc, char** argv)
{
    // Answered before the application object, which needs a screen.
    if (argc == 2 && (qstrcmp(argv[1], "--version") == 0 || qstrcmp(argv[1], "-v") == 0)) {
        std::printf("ringtell %s\n", RINGTELL_VERSION);
        return 0;
    }
    if (argc == 2 && (qstrcmp(argv[1], "--help") == 0 || qstrcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ringtell"));
    // The ending of every window title; the window puts it in the chosen language.
    QApplication::setApplicationDisplayName(LanguageText(QStringLiteral("msgWindowTitleEnding")));
    QApplication::setApplicationVersion(QStringLiteral(RINGTELL_VERSION));
    // The window only hides; the program ends by its Exit commands.
    QApplication::setQuitOnLastWindowClosed(false);

    TSingleInstance instance;
    if (!instance.acquire()) {
        // Said in the language the running program speaks: the stored one.
        TAppSettings settings;
        settings.Load({Setting::Language});
        AppLanguage().LoadTable(DataFilePath(QStringLiteral("language.csv")), false);
        AppLanguage().SetCurrentLanguage(settings.Language);
        QApplication::setApplicationDisplayName(
            LanguageText(QStringLiteral("msgWindowTitleEnding")));
        TMessageBox::notice(nullptr, QStringLiteral("Ringtell"), TMessageBox::Information,
                            LanguageText(QStringLiteral("msgAlreadyRunning")));
        return 0;
    }

    // Before the form: its contacts sync may still be making a picture while the form goes.
    TPictureWriter contactPictures;
    TRingtellForm form;
    TamWavePro amWave;
    TEspeakEngine speech;
    form.Announcer().SetPlayer(&amWave);
    form.Announcer().SetSpeechEngine(&speech);
    form.Contacts().setPictures(&contactPictures);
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
    if (demo) {
        demo->AddSignalCommand(SIGRTMIN + 1, [&window] { window.Calls1Click(); });
        // The Remote Setup dialog, as Setup opens it in Passive mode.
        demo->AddSignalCommand(SIGRTMIN + 2, [&window] { window.Setup1Click(); });
        // The Calls window's context menu on its newest call, and the Record menu, as a
        // right click and a click on the menu bar open them; the same signal closes them.
        demo->AddSignalCommand(SIGRTMIN + 3, [&window] {
            if (QWidget* open = QApplication::activePopupWidget())
                return void(open->close());
            auto* list = window.calls()->findChild<QTableView*>(QStringLiteral("lvCalls"));
            if (!list || !list->isVisible() || list->model()->rowCount() == 0)
                return;
            const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                    list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &event);
        });
        demo->AddSignalCommand(SIGRTMIN + 4, [&window] {
            if (QWidget* open = QApplication::activePopupWidget())
                return void(open->close());
            auto* record = window.findChild<QMenu*>(QStringLiteral("Record1"));
            window.menuBar()->setActiveAction(record->menuAction());
        });
    }

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    form.FormCreate(arguments);
    if (form.Terminating())
        return 0;
    return app.exec();
}
