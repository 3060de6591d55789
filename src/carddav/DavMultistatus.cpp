/*
 * Reads a WebDAV multistatus answer in one pass with QXmlStreamReader, matching elements by
 * namespace URI and local name, never by prefix. A stack of open element names tells each value
 * where it sits. The same href or sync-token thus means different things under response,
 * current-user-principal, addressbook-home-set or the multistatus itself. Properties gather per
 * propstat and are merged into the response only when that propstat's status is 2xx or missing;
 * each response with an href is appended when it closes.
 */
#include "carddav/DavMultistatus.h"

#include <QXmlStreamReader>

namespace {

const QString dav = QStringLiteral("DAV:");
const QString card = QStringLiteral("urn:ietf:params:xml:ns:carddav");

/** The status code of "HTTP/1.1 404 Not Found"; 0 when it is none. */
int statusCode(const QString& line)
{
    // Example: "HTTP/1.1 404 Not Found" splits into four words and gives 404; a single word, or a
    // second word that is no number, gives 0.
    const QStringList parts = line.simplified().split(QLatin1Char(' '));
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

} // namespace

DavMultistatus DavMultistatus::parse(const QByteArray& xml)
{
    DavMultistatus result;
    QXmlStreamReader reader(xml);
    // The names of the open elements, "DAV:|response" and so on.
    QStringList open;
    DavResource resource;
    DavResource props;
    int propstatStatus = 0;
    bool sawMultistatus = false;
    // Key of an open element, "DAV:|response" for instance; inside() compares only with the
    // innermost open element, the direct parent.
    auto name = [&] {
        return reader.namespaceUri().toString() + QLatin1Char('|') + reader.name().toString();
    };
    auto inside = [&](const QString& ns, const char* local) {
        return !open.isEmpty() && open.last() == ns + QLatin1Char('|') + QLatin1String(local);
    };
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString ns = reader.namespaceUri().toString();
            const QStringView local = reader.name();
            // The outermost element must be DAV:multistatus; anything else ends the parse at once
            // with an error and no responses.
            if (open.isEmpty()) {
                if (ns != dav || local != QLatin1String("multistatus")) {
                    result.error = QStringLiteral("the answer is no WebDAV multistatus");
                    return result;
                }
                sawMultistatus = true;
            }
            if (ns == dav && local == QLatin1String("response")) {
                resource = DavResource();
            } else if (ns == dav && local == QLatin1String("propstat")) {
                props = DavResource();
                propstatStatus = 0;
            } else if (ns == dav && local == QLatin1String("href")) {
                // readElementText consumes the end tag, so these branches continue before
                // open.append, which would otherwise leave the name open for good.
                // IncludeChildElements takes the text of nested elements too; only the first
                // home-set href is kept.
                const QString text =
                    reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                if (inside(dav, "response"))
                    resource.href = text;
                else if (inside(dav, "current-user-principal"))
                    props.principal = text;
                else if (inside(card, "addressbook-home-set") && props.home.isEmpty())
                    props.home = text;
                continue;
            } else if (ns == dav && local == QLatin1String("status")) {
                // Read in the default mode, under which a child element makes the reader fail and
                // the whole answer an error.
                const int code = statusCode(reader.readElementText());
                if (inside(dav, "propstat"))
                    propstatStatus = code;
                else if (inside(dav, "response"))
                    resource.status = code;
                continue;
            } else if (ns == dav && local == QLatin1String("getetag") && inside(dav, "prop")) {
                props.etag = reader.readElementText().trimmed();
                continue;
            } else if (ns == dav && local == QLatin1String("sync-token")) {
                const QString text = reader.readElementText().trimmed();
                // A sync-token directly under multistatus is the report's own; one inside prop is
                // a property of the resource.
                if (inside(dav, "multistatus"))
                    result.syncToken = text;
                else if (inside(dav, "prop"))
                    props.syncToken = text;
                continue;
            } else if (ns == card && local == QLatin1String("address-data") &&
                       inside(dav, "prop")) {
                props.addressData = reader.readElementText().toUtf8();
                continue;
            } else if (ns == dav && local == QLatin1String("collection") &&
                       inside(dav, "resourcetype")) {
                // These flags are set on the start tag and the element is still pushed, since its
                // end tag pops it.
                props.collection = true;
            } else if (ns == card && local == QLatin1String("addressbook") &&
                       inside(dav, "resourcetype")) {
                props.addressBook = true;
            } else if (ns == dav && local == QLatin1String("sync-collection") &&
                       inside(dav, "report")) {
                props.syncReport = true;
            }
            open.append(name());
        } else if (token == QXmlStreamReader::EndElement) {
            const QString ended = open.isEmpty() ? QString() : open.takeLast();
            if (ended == dav + QLatin1String("|propstat")) {
                // Example: a propstat with status 404 listing getetag is dropped while a 200
                // propstat beside it still gives the etag; a propstat with no status counts as
                // success.
                if (propstatStatus == 0 || (propstatStatus >= 200 && propstatStatus < 300)) {
                    if (!props.etag.isEmpty())
                        resource.etag = props.etag;
                    resource.collection |= props.collection;
                    resource.addressBook |= props.addressBook;
                    resource.syncReport |= props.syncReport;
                    if (!props.principal.isEmpty())
                        resource.principal = props.principal;
                    if (!props.home.isEmpty())
                        resource.home = props.home;
                    if (!props.syncToken.isEmpty())
                        resource.syncToken = props.syncToken;
                    if (!props.addressData.isEmpty())
                        resource.addressData = props.addressData;
                }
            } else if (ended == dav + QLatin1String("|response")) {
                // A response without href is dropped.
                if (!resource.href.isEmpty())
                    result.responses.append(resource);
            }
        }
    }
    // An empty or cut-off answer ends with an error here, from the reader or through
    // sawMultistatus.
    if (reader.hasError())
        result.error = QStringLiteral("the server's XML cannot be read: ") + reader.errorString();
    else if (!sawMultistatus)
        result.error = QStringLiteral("the answer is no WebDAV multistatus");
    return result;
}
