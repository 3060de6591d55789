/*
 * Exports the C-named factory the daemon looks up to make its web page.
 */
#include "web/WebPageModule.h"

#include "web/TWebServer.h"

extern "C" Q_DECL_EXPORT CallOutput* ringtellNewWebPage(TWebBackend& backend)
{
    return new TWebServer(backend);
}
