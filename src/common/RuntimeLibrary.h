#pragma once
/**
 * A library opened when a feature first needs it instead of when the program starts. An
 * idle daemon then carries only what it uses: libcurl alone brings OpenSSL, GnuTLS,
 * Kerberos, LDAP and SSH libraries along, which the loader maps and relocates at start
 * even when no directory list is ever downloaded.
 *
 *     RuntimeLibrary curl("libcurl.so.4");
 *     decltype(&curl_easy_init) easyInit = nullptr;
 *     if (!curl.open() || !curl.resolve(easyInit, "curl_easy_init"))
 *         WriteLog(LogPriority::Error, curl.errorString());
 *
 * A library once opened stays loaded for the rest of the program: libraries that keep
 * global state (libcurl, libmosquitto) must not be unloaded and loaded again.
 */
#include <QLibrary>
#include <QString>

class RuntimeLibrary
{
public:
    /** fileName: a soname the loader searches for, or a path. */
    explicit RuntimeLibrary(const QString& fileName);

    /** Loads the library; false with the reason in errorString(). */
    bool open();
    bool isOpen() const { return m_library.isLoaded(); }

    /** Sets function to the library's symbol name; false with the reason in errorString(). */
    template <typename Function> bool resolve(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(symbol(name));
        return function != nullptr;
    }

    /** "libcurl.so.4 could not be loaded: ...", for the log and the status. */
    QString errorString() const { return m_error; }

private:
    QFunctionPointer symbol(const char* name);

    QLibrary m_library;
    QString m_error;
};
