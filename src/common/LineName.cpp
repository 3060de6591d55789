#include "common/LineName.h"

bool IsNetworkLineName(const QString& lineName)
{
    const QString name = lineName.trimmed();
    return name.startsWith(QLatin1String("fritzbox://"), Qt::CaseInsensitive) ||
           name.startsWith(QLatin1String("ncid://"), Qt::CaseInsensitive) || IsSipLineName(name);
}

bool IsSipLineName(const QString& lineName)
{
    return lineName.trimmed().startsWith(QLatin1String("sip:"), Qt::CaseInsensitive);
}
