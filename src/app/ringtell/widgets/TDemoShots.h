#pragma once
/**
 * For `make demo` only (RINGTELL_DEMO_SCREENSHOTS=DIR): whenever the program's visible
 * windows and open menus have settled after a change, each one that looks different from
 * its last picture is saved as DIR/NNN-objectName.png and the path printed on standard
 * output.
 * SIGUSR1 does what the tray menu's Open does and SIGUSR2 opens the preferences, because
 * a demo on a virtual screen has nobody to click the tray icon; AddSignalCommand gives
 * further signals a command of their own.
 */
#include <QHash>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <functional>

class QSocketNotifier;

class TDemoShots : public QObject
{
    Q_OBJECT

public:
    TDemoShots(const QString& folder, std::function<void()> open, std::function<void()> preferences,
               QObject* parent = nullptr);
    ~TDemoShots() override;

    /** Runs command whenever the signal arrives (a real-time signal, as SIGRTMIN + 1). */
    void AddSignalCommand(int signalNumber, std::function<void()> command);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void shoot();
    void onSignal();

    QString m_folder;
    std::function<void()> m_open;
    std::function<void()> m_preferences;
    QHash<int, std::function<void()>> m_commands;
    QTimer m_settle;
    QHash<QString, QImage> m_last;
    int m_count = 0;
    bool m_grabbing = false;
    QSocketNotifier* m_notifier = nullptr;
};
