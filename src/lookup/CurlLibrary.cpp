/*
 * Loads libcurl by the name RINGTELL_CURL_SONAME, resolves the functions a CurlLibrary holds and
 * initialises the library once for the whole program. get runs load under a once flag and keeps
 * the outcome, so every later call returns the same functions or the same error text.
 */
#include "lookup/CurlLibrary.h"

#include "common/RuntimeLibrary.h"

#include <mutex>

namespace {

struct LoadedCurl
{
    CurlLibrary functions;
    QString error;
};

LoadedCurl load()
{
    LoadedCurl loaded;
    RuntimeLibrary library(QStringLiteral(RINGTELL_CURL_SONAME));
    CurlLibrary& f = loaded.functions;
    decltype(&curl_global_init) globalInit = nullptr;
    // Every name must resolve; && stops at the first one that does not, and errorString then gives
    // the reason. curl_global_init is needed only here, so it is not kept.
    const bool complete = library.resolve(globalInit, "curl_global_init") &&
                          library.resolve(f.easyInit, "curl_easy_init") &&
                          library.resolve(f.easySetopt, "curl_easy_setopt") &&
                          library.resolve(f.easyPerform, "curl_easy_perform") &&
                          library.resolve(f.easyGetinfo, "curl_easy_getinfo") &&
                          library.resolve(f.easyCleanup, "curl_easy_cleanup") &&
                          library.resolve(f.easyStrerror, "curl_easy_strerror") &&
                          library.resolve(f.slistAppend, "curl_slist_append") &&
                          library.resolve(f.slistFreeAll, "curl_slist_free_all");
    if (!complete) {
        loaded.error = library.errorString();
    } else if (const CURLcode rc = globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        loaded.error = QStringLiteral("libcurl could not be initialised (error %1)").arg(int(rc));
    }
    return loaded;
}

} // namespace

const CurlLibrary* CurlLibrary::get(QString& error)
{
    // curl_global_init is not thread-safe, and runs once for the program's lifetime.
    static std::once_flag once;
    static LoadedCurl loaded;
    // Concurrent first calls wait for the one load.
    std::call_once(once, [] { loaded = load(); });
    error = loaded.error;
    return error.isEmpty() ? &loaded.functions : nullptr;
}
