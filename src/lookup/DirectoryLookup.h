#pragma once
/**
 * Reverse lookup of a calling number in a web telephone directory: the directory's record
 * in the directory list gives the address of its query page and the markers that enclose
 * the caller's name there.
 */
#include <QString>

class TIniDBase;
class TINETCom;

/**
 * The name that the directory called directory (its first 31 characters are the key in
 * directories) shows for number: the record's URL with "@CID" filled by the number made
 * safe for an address, fetched with inet, and the name cut out of the page
 * (ExtractDirectoryName). Empty when the directory is not in the list, the page cannot be
 * fetched or holds no name. A directory list that cannot be read is logged and gives an
 * empty name too, so that the call is still handled.
 */
QString DirectoryLookup(TIniDBase& directories, TINETCom& inet, const QString& directory,
                        const QString& number);
