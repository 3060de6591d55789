#pragma once
/**
 * The line tools of the daemon's command line: listing the usable lines and watching
 * one line, printing each event as one line on stdout.
 */
#include <QObject>
#include <QString>

class TamTapiPro;

/**
 * Prints the lines whose capability is above 0, one per line. With none, tells on stderr
 * which devices were tried and why each was refused, and returns false.
 */
bool listLines();

class LineMonitor : public QObject
{
    Q_OBJECT

public:
    explicit LineMonitor(QObject* parent = nullptr);

    /** Opens line; on failure returns the reason and nothing is watched. */
    QString start(const QString& line);

private:
    TamTapiPro* m_tapi;
};
