#pragma once
/**
 * A module of this program: a shared library of its own, opened when the feature it
 * carries is first used, so that the programs do not load that feature's libraries at
 * start (the D-Bus links and notifications load Qt DBus, libdbus and libsystemd; the
 * daemon's web page Qt HttpServer and WebSockets).
 *
 * Modules live in lib/ringtell/ of an installation (below the libraries folder the build
 * was configured for), found from the running executable's bin/ folder as the data files
 * are, so a staged or moved installation finds its own; the build tree has the same
 * layout. A program moved away from its installation still finds the installed ones.
 *
 *     QString error;
 *     using Create = BusLink* (*)();
 *     if (auto create = ProgramModule::resolve<Create>("ringtell-dbus", "ringtellNewBusLink",
 * error)) link.reset(create());
 *
 * A module carries the program's version (common/module/ModuleVersion.cpp, built into
 * each) and is refused when it is of another one.
 */
#include <QString>
#include <QStringList>

namespace ProgramModule {

/** The folders modules are looked for in, in order. */
QStringList folders();

/**
 * The function called symbol of module name ("ringtell-dbus"), which is opened at the
 * first call and stays loaded; nullptr with the reason in error when the module is
 * missing, cannot be loaded, is of another version or lacks the function.
 */
void* entryPoint(const QString& name, const char* symbol, QString& error);

template <typename Function>
Function resolve(const QString& name, const char* symbol, QString& error)
{
    return reinterpret_cast<Function>(entryPoint(name, symbol, error));
}

} // namespace ProgramModule
