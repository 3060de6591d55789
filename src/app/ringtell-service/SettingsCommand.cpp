/*
 * Runs --set and --get in two passes. First, each assignment is split, its name looked up and its
 * value checked, and each --get name is looked up as well. Any refusal ends the command with 2 and
 * nothing is written. Only when everything passes are the accepted values written together through
 * Settings::write; tellWhere then reports the files, and the requested values are printed as
 * valueInUse reads them.
 */
#include "SettingsCommand.h"

#include "settings/Settings.h"

#include <QString>

#include <cstdio>

#include <unistd.h>

namespace {

void complain(const QString& text)
{
    std::fprintf(stderr, "ringtell-service: %s\n", text.toUtf8().constData());
}

QString knownNames()
{
    QStringList names;
    for (const Setting setting : Settings::all())
        names << Settings::name(setting);
    return names.join(QStringLiteral(", "));
}

/** The setting named, or a complaint. */
std::optional<Setting> named(const QString& name)
{
    // The name is trimmed before the lookup, but the complaint quotes it as it was given.
    const std::optional<Setting> setting = Settings::find(name.trimmed());
    if (!setting)
        complain(QStringLiteral("there is no setting called \"%1\"; the settings are: %2")
                     .arg(name, knownNames()));
    return setting;
}

/** The value as the programs read it. */
QString valueInUse(Setting setting)
{
    // Numbers and ports are printed in their parsed form (for a port, Settings::port's text). Text
    // settings break out of the switch and are printed as stored text.
    switch (Settings::kind(setting)) {
    case SettingKind::Number:
        return QString::number(Settings::number(setting));
    case SettingKind::Port:
        return Settings::port(setting).text;
    case SettingKind::Text:
        break;
    }
    return Settings::text(setting);
}

void tellWhere(const QStringList& files)
{
    // A successful write that touched no file means every value was already in effect.
    if (files.isEmpty()) {
        std::puts("Nothing to store: the settings already read so.");
        return;
    }
    const QString own = SettingsFiles::userFile();
    for (const QString& file : files) {
        // A value written to the person's own file gets a note naming the machine's file, since
        // that is the only file the daemon reads.
        if (file == own)
            std::printf("Stored in %s, your own settings: the daemon reads only %s.\n",
                        file.toUtf8().constData(),
                        SettingsFiles::machineFile().toUtf8().constData());
        else
            std::printf("Stored in %s.\n", file.toUtf8().constData());
    }
    std::puts("Running programs take it at their next start (the daemon: systemctl restart "
              "ringtell).");
}

} // namespace

int RunSettingsCommand(const QStringList& assignments, const QStringList& names)
{
    bool refused = false;
    QList<SettingValue> values;
    for (const QString& assignment : assignments) {
        // The split happens at the first '='. So "A=b=c" gives A the value "b=c", and "A=" gives
        // an empty value, which valueProblem then judges.
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        if (equals < 0) {
            complain(QStringLiteral("--set takes NAME=VALUE, not \"%1\"").arg(assignment));
            refused = true;
            continue;
        }
        const std::optional<Setting> setting = named(assignment.left(equals));
        if (!setting) {
            refused = true;
            continue;
        }
        const QString value = assignment.mid(equals + 1);
        const QString problem = Settings::valueProblem(*setting, value);
        if (!problem.isEmpty()) {
            complain(QStringLiteral("%1=%2: %3").arg(Settings::name(*setting), value, problem));
            refused = true;
            continue;
        }
        values << SettingValue{*setting, value};
    }
    QList<Setting> shown;
    for (const QString& name : names) {
        if (const std::optional<Setting> setting = named(name))
            shown << *setting;
        else
            refused = true;
    }
    // "nothing stored" is said only when some --set was given. A refused --get alone just returns
    // 2.
    if (refused) {
        if (!values.isEmpty() || !assignments.isEmpty())
            complain(QStringLiteral("nothing stored"));
        return 2;
    }

    if (!values.isEmpty()) {
        const SettingsWriteResult result = Settings::write(values);
        if (!result.ok) {
            // A failed write can still list files, and those are reported before the failure
            // itself.
            if (!result.files.isEmpty())
                tellWhere(result.files);
            complain(
                QStringLiteral("not stored: %1: %2")
                    .arg(result.failure.names.join(QStringLiteral(", ")), result.failure.reasons));
            // The hint about sudo is shown only to someone who is not already root.
            if (::geteuid() != 0)
                complain(QStringLiteral("the machine's settings are changed as root (sudo)"));
            return 1;
        }
        tellWhere(result.files);
    }
    for (const Setting setting : shown)
        std::printf("%s\n", valueInUse(setting).toUtf8().constData());
    return 0;
}
