#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

/** One resource of a WebDAV multistatus answer, with the properties the sync asks for. */
struct DavResource
{
    QString href;
    /** The status of the response itself (404 for a member gone in a sync report); 0 if none. */
    int status = 0;
    QString etag;
    bool collection = false;
    bool addressBook = false;
    QString principal;
    QString home;
    bool syncReport = false; // sync-collection is among its supported reports
    QString syncToken;
    QByteArray addressData;
};

/**
 * A multistatus answer (RFC 4918) read with its namespaces: DAV: and the CardDAV one,
 * whatever prefixes the server gives them. Properties count only from a propstat of status
 * 2xx. Anything but a well-formed multistatus is an error.
 */
struct DavMultistatus
{
    QList<DavResource> responses;
    /** The sync-token of a sync-collection report. */
    QString syncToken;
    QString error;

    static DavMultistatus parse(const QByteArray& xml);
};
