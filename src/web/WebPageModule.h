#pragma once
/**
 * The daemon's web page as the module ringtell-web offers it. The page links Qt HttpServer
 * and WebSockets, which a daemon without the page should not load: the daemon opens the
 * module when WebPort asks for the page and makes the page through this function.
 *
 * The module carries the web page's own code only. What it uses of the core (the caller
 * book, the settings, the log, the texts) is the daemon's, which exports exactly those
 * symbols for it, so the page works on the daemon's one copy of the core's state.
 */
#include "sharing/CallOutput.h"

#include <QString>

class TWebBackend;

inline const QString WebPageModuleName = QStringLiteral("ringtell-web");
/** ringtellNewWebPage: a web page on backend, not started yet. */
using NewWebPage = CallOutput* (*)(TWebBackend& backend);
