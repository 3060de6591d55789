/*
 * Wraps one QLibrary loaded on demand: symbol() calls open() first, so resolve works without an
 * explicit open, and each failure leaves its message in m_error.
 */
#include "common/RuntimeLibrary.h"

RuntimeLibrary::RuntimeLibrary(const QString& fileName) : m_library(fileName) {}

bool RuntimeLibrary::open()
{
    // A library already loaded is not loaded again.
    if (m_library.isLoaded())
        return true;
    if (m_library.load())
        return true;
    m_error = QStringLiteral("%1 could not be loaded: %2")
                  .arg(m_library.fileName(), m_library.errorString());
    return false;
}

QFunctionPointer RuntimeLibrary::symbol(const char* name)
{
    if (!open())
        return nullptr;
    const QFunctionPointer found = m_library.resolve(name);
    if (!found)
        m_error = QStringLiteral("%1 lacks %2: %3")
                      .arg(m_library.fileName(), QLatin1String(name), m_library.errorString());
    return found;
}
