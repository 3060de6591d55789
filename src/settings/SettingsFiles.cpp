/*
 * Finds the settings files, reads a key from the first file that holds it, and writes values with
 * one replacement of each file touched. Reads walk layers(): the single file from
 * $RINGTELL_SETTINGS, else the person's file before the machine's, else the machine's alone when
 * the scope is not User or the caller asks for the machine layer. A write checks every value
 * first, then sends each value to the person's file when that file already holds its key, and the
 * rest to the machine's file, moving changed values to the person's file when the machine's
 * refuses. Every file change goes through applyTo and one TProfileBatch; failures are logged and
 * passed to the process-wide handler.
 */
#include "settings/SettingsFiles.h"

#include "common/FileDescriptor.h"
#include "common/Rt_common.h"
#include "store/ProfileFile.h"
#include "store/TProfileBatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString vendorFolder = QStringLiteral("Vel Consulting");
const QString confName = QStringLiteral("Ringtell.conf");
const QString legacyName = QStringLiteral("Ringtell.ini");
/** What a missing key reads as: no stored value can hold a line break. */
const QString absent = QStringLiteral("\n");

using Values = QList<SettingsValue>;

SettingsFiles::Scope& currentScope()
{
    // The scope starts as User, so the person's layer is used until setScope changes it.
    static SettingsFiles::Scope scope = SettingsFiles::Scope::User;
    return scope;
}

SettingsFiles::FailureHandler& failureHandler()
{
    static SettingsFiles::FailureHandler handler;
    return handler;
}

QString settingsFileIn(const QString& configFolder, const QString& name)
{
    // cleanPath drops a doubled slash, so a folder entry of "/etc/xdg/" gives the same path as
    // "/etc/xdg".
    return QDir::cleanPath(configFolder + QLatin1Char('/') + vendorFolder + QLatin1Char('/') +
                           name);
}

/** The folders of $XDG_CONFIG_DIRS in order; relative entries are ignored, as XDG says. */
QStringList machineConfigFolders()
{
    QStringList folders;
    const QStringList entries =
        qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        if (QDir::isAbsolutePath(entry))
            folders << entry;
    }
    // With XDG_CONFIG_DIRS unset or holding only relative entries such as "rel:dir", the list is
    // /etc/xdg alone, so machineFile can always take folders.first().
    if (folders.isEmpty())
        folders << QStringLiteral("/etc/xdg");
    return folders;
}

QString legacyBeside(const QString& conf)
{
    return QFileInfo(conf).absolutePath() + QLatin1Char('/') + legacyName;
}

/** Where the machine layer is read: its Ringtell.conf, else an older Ringtell.ini beside it. */
QString machineReadFile()
{
    const QString conf = SettingsFiles::machineFile();
    const QString legacy = legacyBeside(conf);
    // The older file is read only while no Ringtell.conf exists; once copyLegacy has linked one
    // into place, reads move to it.
    return !QFileInfo::exists(conf) && QFileInfo::exists(legacy) ? legacy : conf;
}

bool userLayer(bool machineOnly)
{
    return SettingsFiles::singleFile().isEmpty() && !machineOnly &&
           SettingsFiles::scope() == SettingsFiles::Scope::User;
}

/** The files read, first one first. */
QStringList layers(bool machineOnly)
{
    const QString single = SettingsFiles::singleFile();
    if (!single.isEmpty())
        return {single};
    if (!userLayer(machineOnly))
        return {machineReadFile()};
    // The order is the precedence: read returns the first file that has the key, so a person's
    // value hides the machine's.
    return {SettingsFiles::userFile(), machineReadFile()};
}

std::optional<QString> valueIn(const QString& section, const QString& key, const QString& file)
{
    // The default is absent rather than empty so that a key stored with an empty value comes back
    // as "" and is told apart from a missing key; INT_MAX leaves the length unbounded.
    const QString value = GetPrivateProfileString(section, key, absent, INT_MAX, file);
    if (value == absent)
        return std::nullopt;
    return value;
}

/** Why file cannot be written, for the report. */
QString refusal(const QString& file)
{
    // Walks up to the nearest existing folder, because mkpath may have failed above it: for
    // /etc/xdg/a/b.conf with no a, the check falls on /etc/xdg.
    QFileInfo at(QFileInfo(file).absolutePath());
    while (!at.exists() && !at.isRoot())
        at = QFileInfo(at.absolutePath());
    const QString nearest = at.absoluteFilePath();
    if (!at.isDir())
        return QStringLiteral("%1 is not a folder").arg(nearest);
    // Creating or replacing a file needs write and search rights on its folder; errno from access
    // gives the reason text.
    if (::access(QFile::encodeName(nearest).constData(), W_OK | X_OK) != 0)
        return qt_error_string(errno);
    if (QFileInfo::exists(file) && ::access(QFile::encodeName(file).constData(), R_OK) != 0)
        return qt_error_string(errno);
    // Reached when the folder and file look usable yet the write still failed.
    return QStringLiteral("cannot be written");
}

/**
 * Gives the machine's file its first Ringtell.conf, a copy of the older Ringtell.ini beside
 * it (kept as it is, with its permissions). Linking the finished copy into place never
 * replaces a Ringtell.conf that another process made meanwhile.
 */
bool copyLegacy(const QString& conf)
{
    const QString legacy = legacyBeside(conf);
    // Nothing to copy counts as success: a conf already exists or there is no older file.
    if (QFileInfo::exists(conf) || !QFileInfo::exists(legacy))
        return true;
    QFile in(legacy);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    struct stat st;
    // The older file's mode is taken so the copy keeps its permissions through fchmod.
    if (::fstat(in.handle(), &st) != 0)
        return false;
    // The temporary file sits in the conf's own folder, so link stays on one file system; the
    // random base-36 suffix keeps concurrent copies apart.
    const QByteArray temp = QFile::encodeName(
        QFileInfo(conf).absolutePath() + QStringLiteral("/.") + legacyName +
        QStringLiteral(".copy-") + QString::number(QRandomGenerator::global()->generate64(), 36));
    // O_EXCL refuses an existing name, and 0600 keeps the half-written copy private until fchmod
    // sets the final mode.
    FileDescriptor fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd)
        return false;
    // fsync runs before the link, so the conf name never appears on a copy whose bytes are not yet
    // on disk.
    bool ok = ::fchmod(fd.get(), st.st_mode & 07777) == 0 &&
              writeAll(fd.get(), bytes.constData(), size_t(bytes.size())) && ::fsync(fd.get()) == 0;
    // close is always called and its result still counts, since the earlier steps may have failed.
    ok = fd.close() && ok;
    // EEXIST means another process made the conf meanwhile; that is taken as success, and the
    // temporary name is unlinked either way because the conf name keeps the data.
    if (ok && ::link(temp.constData(), QFile::encodeName(conf).constData()) != 0 && errno != EEXIST)
        ok = false;
    ::unlink(temp.constData());
    return ok;
}

/** Runs change on file in one replacement of it; false when the file could not take it. */
bool applyTo(const QString& file, bool machine, const std::function<bool(const QString&)>& change)
{
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    // The older file is copied before the batch opens, so the replacement starts from its values
    // rather than an empty file.
    if (machine && !copyLegacy(file))
        return false;
    TProfileBatch batch(file);
    // Short-circuits: change runs only on a valid batch, and commit only after change succeeds.
    return batch.isValid() && change(file) && batch.commit();
}

std::function<bool(const QString&)> putting(const QString& section, const Values& values)
{
    return [section, values](const QString& file) {
        // Stops at the first key the file refuses; the caller then skips the commit.
        for (const SettingsValue& v : values) {
            if (!WritePrivateProfileString(section, v.key, v.value, file))
                return false;
        }
        return true;
    };
}

QStringList keysOf(const Values& values)
{
    QStringList keys;
    for (const SettingsValue& v : values)
        keys << v.key;
    return keys;
}

void report(const SettingsFailure& failure)
{
    WriteLog(LogPriority::Error, failure.text());
    // The log entry is always written; the handler only when one is set.
    if (failureHandler())
        failureHandler()(failure);
}

SettingsWriteResult failed(const QStringList& names, const QStringList& reasons)
{
    SettingsWriteResult result;
    result.ok = false;
    result.failure.names = names;
    // Several refusals read as one text, e.g. "machine: reason; user: reason".
    result.failure.reasons = reasons.join(QStringLiteral("; "));
    report(result.failure);
    return result;
}

} // namespace

QString SettingsFailure::text() const
{
    return QStringLiteral("Settings not stored (%1): %2")
        .arg(names.join(QStringLiteral(", ")), reasons);
}

void SettingsFiles::setScope(Scope scope)
{
    currentScope() = scope;
}

SettingsFiles::Scope SettingsFiles::scope()
{
    return currentScope();
}

QString SettingsFiles::singleFile()
{
    return qEnvironmentVariable("RINGTELL_SETTINGS");
}

QString SettingsFiles::machineFile()
{
    const QStringList folders = machineConfigFolders();
    // Names are the outer loop, so a conf in any folder wins over an older file in an earlier one:
    // with A holding only Ringtell.ini and B holding Ringtell.conf, B's conf is chosen. The
    // returned path is always the conf name, where copyLegacy finds the older file beside it.
    for (const QString& name : {confName, legacyName}) {
        for (const QString& folder : folders) {
            if (QFileInfo::exists(settingsFileIn(folder, name)))
                return settingsFileIn(folder, confName);
        }
    }
    return settingsFileIn(folders.first(), confName);
}

QString SettingsFiles::userFile()
{
    // Empty when there is no person's layer; sectionFile and writeSection test for that.
    if (!userLayer(false))
        return {};
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset or relative XDG_CONFIG_HOME falls back to ~/.config.
    if (!QDir::isAbsolutePath(folder))
        folder = QDir::homePath() + QStringLiteral("/.config");
    return settingsFileIn(folder, confName);
}

QString SettingsFiles::preferredFile()
{
    const QString single = singleFile();
    // The person's file is never the preferred one; it is written only where it already holds a
    // value.
    return single.isEmpty() ? machineFile() : single;
}

std::optional<QString> SettingsFiles::read(const QString& section, const QString& key,
                                           bool machineOnly)
{
    for (const QString& file : layers(machineOnly)) {
        if (std::optional<QString> value = valueIn(section, key, file))
            return value;
    }
    return std::nullopt;
}

SettingsWriteResult SettingsFiles::write(const QString& section, const QList<SettingsValue>& values)
{
    QStringList unstorable;
    for (const SettingsValue& v : values) {
        // Every value is checked before any file is touched, so a bad value stores nothing.
        if (!IsStorableProfileName(v.key, true) || !IsStorableProfileValue(v.value))
            unstorable << v.key;
    }
    if (!unstorable.isEmpty()) {
        // Nothing of the write is stored: the values belong together.
        return failed(unstorable, {QStringLiteral("a name or value that the file cannot hold "
                                                  "(a line break, or an empty name)")});
    }
    if (!userLayer(false)) {
        const QString file = preferredFile();
        // The legacy copy runs only for the machine's file, never for $RINGTELL_SETTINGS.
        if (!applyTo(file, singleFile().isEmpty(), putting(section, values)))
            return failed(keysOf(values), {file + QStringLiteral(": ") + refusal(file)});
        return {true, {file}, {}};
    }

    const QString user = userFile();
    const QString machine = machineFile();
    Values own, others;
    for (const SettingsValue& v : values) {
        // A value goes to the person's file only when that file already holds its key; a
        // machineOnly value always goes to the machine's file.
        const bool theirs = !v.machineOnly && valueIn(section, v.key, user).has_value();
        (theirs ? own : others) << v;
    }
    SettingsWriteResult result;
    QStringList reasons, lost;
    if (!others.isEmpty()) {
        if (applyTo(machine, true, putting(section, others))) {
            result.files << machine;
        } else {
            reasons << machine + QStringLiteral(": ") + refusal(machine);
            // Only a change goes into the person's file; what the layers read already
            // stays with the machine's file.
            for (const SettingsValue& v : others) {
                // A machineOnly value has no other home, so it is lost; an unchanged value is
                // dropped without loss.
                if (v.machineOnly)
                    lost << v.key;
                else if (!v.unchanged)
                    own << v;
            }
        }
    }
    if (!own.isEmpty()) {
        if (applyTo(user, false, putting(section, own))) {
            result.files << user;
        } else {
            lost += keysOf(own);
            reasons << user + QStringLiteral(": ") + refusal(user);
        }
    }
    // With nothing lost the write succeeds, even if a machine refusal was rerouted into the
    // person's file.
    if (lost.isEmpty())
        return result;
    SettingsWriteResult failure = failed(lost, reasons);
    // The failure still lists the files that were written.
    failure.files = result.files;
    return failure;
}

QString SettingsFiles::sectionFile(const QString& section)
{
    const QString user = userFile();
    if (!user.isEmpty() && ProfileSectionExists(section, user))
        return user;
    // Without the section in the person's file, the first file of the machine layer is named,
    // which may be the older Ringtell.ini.
    return layers(true).first();
}

QStringList SettingsFiles::readFiles()
{
    return layers(false);
}

SettingsWriteResult
SettingsFiles::writeSection(const QString& section,
                            const std::function<void(const QString& path)>& change)
{
    // change returns nothing, so it is wrapped to report success to applyTo.
    const auto changing = [&change](const QString& file) {
        change(file);
        return true;
    };
    const QString user = userFile();
    const QString first =
        !user.isEmpty() && ProfileSectionExists(section, user) ? user : preferredFile();
    // Only the machine's file gets the legacy copy: neither the person's file nor the single file
    // does.
    if (applyTo(first, first != user && singleFile().isEmpty(), changing))
        return {true, {first}, {}};
    const QString firstRefusal = first + QStringLiteral(": ") + refusal(first);
    // With no person's file, or when it was the file that refused, there is nowhere else to try.
    if (user.isEmpty() || first == user)
        return failed({section}, {firstRefusal});

    // The person's file takes the machine's section, then the change.
    const QString machine = machineReadFile();
    // The person's file takes every key of the machine's section before the change, so once it
    // holds the section it keeps the values the machine's file supplied.
    const auto copying = [&](const QString& file) {
        for (const QString& key : GetPrivateProfileKeyNames(section, machine)) {
            if (!WritePrivateProfileString(
                    section, key,
                    GetPrivateProfileString(section, key, QString(), INT_MAX, machine), file))
                return false;
        }
        change(file);
        return true;
    };
    if (!applyTo(user, false, copying))
        return failed({section}, {firstRefusal, user + QStringLiteral(": ") + refusal(user)});
    return {true, {user}, {}};
}

void SettingsFiles::setFailureHandler(FailureHandler handler)
{
    failureHandler() = std::move(handler);
}
