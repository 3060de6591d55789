#pragma once
/**
 * ringtell-service --set NAME=VALUE and --get NAME: a setting of the table changed or shown
 * from a terminal or a script, without editing the file by hand. NAME is a name of the
 * settings table in any letter case; VALUE is checked against the setting's kind and
 * capacity, and every one is checked before anything is stored, so a mistake stores
 * nothing. All values go into [Settings] in one replacement of each file. --get prints
 * the value the programs read, the default when none is stored.
 *
 * The files are those of a program run by the person who runs the command (their own
 * file over the machine's); the settings only the daemon reads go to the machine's file.
 * Returns the exit code: 0 done, 1 not stored, 2 a name or value refused.
 */
#include <QStringList>

int RunSettingsCommand(const QStringList& assignments, const QStringList& names);
