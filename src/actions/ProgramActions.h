#pragma once
/**
 * Runs the programs of the call actions: each in a process of its own, with its argument
 * list as given (no shell ever reads it) and the call's facts in its environment, never
 * waited for by the event loop. At most limit() run at once; the others wait in a bounded
 * queue, and past it a run is dropped with a log line. A program that outlives its time is
 * killed with everything it started; what it prints goes to the log, a bounded amount of it.
 *
 *     ProgramActions programs;
 *     programs.setLimit(4);
 *     programs.run({QStringLiteral("script"), QStringLiteral("/usr/local/bin/on-call"),
 *                   {QStringLiteral("555-123-4567")}, environment, 30});
 */
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QProcess;

class ProgramActions : public QObject
{
    Q_OBJECT
public:
    struct Run
    {
        QString action; // the log's name for it
        QString program;
        QStringList arguments;
        /** Set beside the program's inherited environment. */
        QList<QPair<QString, QString>> environment;
        int timeoutSeconds = 30;
    };

    explicit ProgramActions(QObject* parent = nullptr);
    ~ProgramActions() override;

    /** Programs run at once at most; from 1 to MaxLimit. */
    void setLimit(int limit);
    int limit() const { return m_limit; }

    /** Starts run now when a place is free, else queues it (or drops it when the queue is full). */
    void run(Run run);
    int running() const { return int(m_running.size()); }
    int waiting() const { return int(m_waiting.size()); }

    static constexpr int MaxLimit = 64;
    /** Runs kept waiting at most; one past it is dropped. */
    static constexpr int MaxWaiting = 64;
    /** Lines of a run's output that reach the log, and the characters kept of each. */
    static constexpr int MaxLogLines = 20;
    static constexpr int MaxLineLength = 300;

Q_SIGNALS:
    /** A run has ended (or could not start); a waiting one may have started. */
    void finished(const QString& action);

private:
    struct Process;
    void start(Run run);
    void readOutput(Process& p, bool atEnd);
    void logLine(Process& p, const QByteArray& line);
    void ended(Process* p);

    int m_limit = 4;
    std::vector<std::unique_ptr<Process>> m_running;
    QList<Run> m_waiting;
    /** Runs that ended, deleted on the next turn of the event loop. */
    std::vector<std::unique_ptr<Process>> m_ended;
};
