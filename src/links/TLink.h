#pragma once
#include <QString>

/**
 * One application link as the Remote Setup dialog shows it: what runs on each call in
 * Passive mode. DDELink checked makes it a D-Bus link; otherwise it is a shell script,
 * whether or not VBSScript is checked (both are unchecked for a link never set up).
 */
struct TLink
{
    bool DDELink = false;
    bool VBSScript = false;
    /** Bus name, "|", object path; without "|" the text stands for both. */
    QString Topic;
    /** Template of the value set into the property named by PokeLocation. */
    QString PokeData;
    QString PokeLocation;
    /** Method calls, one a line (D-Bus), or the script. */
    QString Commands;

    bool operator==(const TLink&) const = default;
};
