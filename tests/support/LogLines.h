#pragma once
/** The entries of the program's log in the test's data folder, without their time stamps. */
#include "common/Rt_common.h"

#include <QFile>
#include <QStringList>

inline QStringList LogLines()
{
    QFile log(AppFolder() + QStringLiteral("ringtell.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray& line : log.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines << QString::fromUtf8(line.mid(line.indexOf("]  ") + 3)).trimmed();
    return lines;
}
