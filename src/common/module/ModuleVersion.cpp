// Built into every module of the program: the version ProgramModule checks before it uses
// a module, so that one left over from another installation is refused, not called.
#include <QtGlobal>

extern "C" Q_DECL_EXPORT const char* ringtellModuleVersion()
{
    return RINGTELL_VERSION;
}
