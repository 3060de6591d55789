/*
 * Finds, loads and version-checks the program's modules, and keeps each result under a mutex for
 * the life of the process. entryPoint asks open for a module. open searches the folders() list in
 * order, loads the .so with all symbols bound at once, and compares its ringtellModuleVersion text
 * with the build's version. entryPoint then resolves the wanted symbol. Failures are kept too,
 * with their message, so a missing or mismatched module is reported the same way on every later
 * call without being searched for again.
 */
#include "common/ProgramModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>

#include <map>
#include <memory>

namespace {

QString fileOf(const QString& name)
{
    return name + QStringLiteral(".so");
}

// One cache entry: a loaded library, or a null library with the message saying why it is missing.
struct OpenModule
{
    std::unique_ptr<QLibrary> library;
    QString error;
};

/** The module called name, opened on the first call; the library is null when it failed. */
const OpenModule& open(const QString& name)
{
    static QMutex mutex;
    // A map's entries stay where they are when others are added.
    static std::map<QString, OpenModule> modules;
    // The lock covers both lookup and loading, so two threads asking for one module load it only
    // once. The returned reference outlives the lock because map entries stay put and this map is
    // never erased from.
    const QMutexLocker lock(&mutex);
    if (const auto known = modules.find(name); known != modules.end())
        return known->second;

    // The entry is inserted before any check, so every failure below is remembered with its
    // message.
    OpenModule& module = modules[name];
    QString path;
    for (const QString& folder : ProgramModule::folders()) {
        if (QFileInfo::exists(folder + fileOf(name))) {
            path = folder + fileOf(name);
            break;
        }
    }
    if (path.isEmpty()) {
        module.error = QStringLiteral("the module %1 was not found in %2")
                           .arg(fileOf(name), ProgramModule::folders().join(QStringLiteral(", ")));
        return module;
    }
    auto library = std::make_unique<QLibrary>(path);
    // Every symbol is bound at once, so a module that does not fit fails here and not at
    // its first call.
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library->load()) {
        module.error = QStringLiteral("the module %1 could not be loaded: %2")
                           .arg(path, library->errorString());
        return module;
    }
    using Version = const char* (*)();
    // A module that lacks the version function counts as version "none" and is refused.
    const auto version = reinterpret_cast<Version>(library->resolve("ringtellModuleVersion"));
    const QString found = version ? QString::fromUtf8(version()) : QStringLiteral("none");
    if (found != QLatin1String(RINGTELL_VERSION)) {
        module.error = QStringLiteral("the module %1 is of version %2, not %3")
                           .arg(path, found, QLatin1String(RINGTELL_VERSION));
        library->unload();
        return module;
    }
    module.library = std::move(library);
    return module;
}

} // namespace

namespace ProgramModule {

QStringList folders()
{
    QStringList result;
    // Without an application object there is no executable folder, so only the configured folder
    // is searched.
    if (QCoreApplication::instance())
        result << QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                  QStringLiteral(RINGTELL_RELATIVE_MODULE_DIR)) +
                      QLatin1Char('/');
    const QString configured = QStringLiteral(RINGTELL_MODULE_DIR "/");
    // The configured folder is skipped when it is the same path as the relative one, so no folder
    // is searched twice.
    if (!result.contains(configured))
        result << configured;
    return result;
}

void* entryPoint(const QString& name, const char* symbol, QString& error)
{
    const OpenModule& module = open(name);
    if (!module.library) {
        error = module.error;
        return nullptr;
    }
    void* const function = reinterpret_cast<void*>(module.library->resolve(symbol));
    if (!function)
        error = QStringLiteral("the module %1 lacks %2")
                    .arg(module.library->fileName(), QLatin1String(symbol));
    return function;
}

} // namespace ProgramModule
