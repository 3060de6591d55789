#pragma once
/**
 * Turns SIGINT and SIGTERM into a Qt signal on the main thread. The handler only writes
 * one byte to a pipe (the one thing safe there); a socket notifier picks it up.
 */
#include <QObject>

class QSocketNotifier;

class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

Q_SIGNALS:
    void stopRequested(int signalNumber);

private:
    void onReadable();
    QSocketNotifier* m_notifier = nullptr;
};
