#include "lookup/DirectoryLookup.h"

#include "common/Rt_common.h"
#include "lookup/DirectoryPage.h"
#include "lookup/TINETCom.h"
#include "store/TDirectoryRecord.h"
#include "store/TIniDBase.h"

#include <exception>

QString DirectoryLookup(TIniDBase& directories, TINETCom& inet, const QString& directory,
                        const QString& number)
{
    TDirectoryRecord record;
    try {
        const QString key = CutText(directory, 31);
        if (!directories.KeyExists(key))
            return {};
        directories.GetRecord(key, record);
    } catch (const std::exception& e) {
        WriteLog(LogPriority::Error, QString::fromUtf8(e.what()));
        return {};
    }
    const QString url = ExpandPlaceholders(record.URL, AddressSafeNumber(number), QString());
    // A failed fetch gives its error text, in which the markers are searched like in a
    // page: normally they are not found.
    return ExtractDirectoryName(inet.HttpGet(url), record);
}
