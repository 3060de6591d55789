#pragma once
/**
 * The part of libcurl the FTP download of the directory list and the contacts sync use,
 * loaded at their first session rather than with the program (see RuntimeLibrary for why).
 *
 *     QString error;
 *     if (const CurlLibrary* curl = CurlLibrary::get(error))
 *         CURL* handle = curl->easyInit();
 */
#include <QString>

#include <curl/curl.h>

struct CurlLibrary
{
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;

    /**
     * libcurl, loaded and initialised on the first call; nullptr with the reason in error
     * when it cannot be. A failure is not tried again.
     */
    static const CurlLibrary* get(QString& error);
};
