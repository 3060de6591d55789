#pragma once
/**
 * How a download of the directory list from the update server ended. The download is the
 * lookup's; the preferences dialog only starts it (through its host) and reports the
 * result, so the result sits down here where both may name it.
 */
enum class DirectoryUpdateResult
{
    NotConfigured, // no update server set: nothing was touched
    Updated,
    Failed, // the old list is in place, unchanged
};
