/*
 * Pulls contacts one at a time out of a Fritz!Box phonebook XML export. readToken feeds the parser
 * from the device in 64 KiB chunks only when it runs out of data, and gives up once more than
 * MaxTokenBytes has been fed without a token ending. next walks the tokens, checks the root
 * element once, and collects a contact's name and numbers until its end element returns it.
 * m_done, m_rootSeen and the parser keep their state between calls, so a finished, failed or
 * refused file returns false on every later call.
 */
#include "contacts/FritzBoxReader.h"

#include "language/Clanguage.h"

#include <QIODevice>

namespace {

// Both fax types become "fax", the known types are kept as they are, and any other or missing type
// attribute gives an empty type.
QString typeLabel(QStringView type)
{
    if (type == u"fax_work" || type == u"fax")
        return QStringLiteral("fax");
    if (type == u"home" || type == u"mobile" || type == u"work" || type == u"intern" ||
        type == u"memo" || type == u"other")
        return type.toString();
    return QString();
}

} // namespace

FritzBoxReader::FritzBoxReader(QIODevice& device) : m_device(device) {}

bool FritzBoxReader::readToken()
{
    // The parser reports Invalid with PrematureEndOfDocumentError when it needs more bytes; any
    // other error is broken XML.
    for (;;) {
        if (m_xml.readNext() != QXmlStreamReader::Invalid) {
            // A token ended, so the count of bytes fed for one token starts again.
            m_fedSinceToken = 0;
            return true;
        }
        if (m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
            setError(m_xml.lineNumber(),
                     LanguageText(QStringLiteral("msgImportBrokenXml")) + m_xml.errorString());
            return false;
        }
        // This is checked before reading, so at most MaxTokenBytes plus one chunk is buffered for
        // a token that never ends.
        if (m_fedSinceToken > MaxTokenBytes) {
            setError(m_xml.lineNumber(), LanguageText(QStringLiteral("msgImportEntryTooLarge")));
            return false;
        }
        const QByteArray chunk = m_device.read(64 * 1024);
        // An empty read means the file stopped before the document ended.
        if (chunk.isEmpty()) {
            setError(m_xml.lineNumber(), LanguageText(QStringLiteral("msgImportFileEndsEarly")));
            return false;
        }
        m_bytesRead += chunk.size();
        m_fedSinceToken += chunk.size();
        m_xml.addData(chunk);
    }
}

bool FritzBoxReader::next(TContact& contact)
{
    if (m_done)
        return false;
    bool inContact = false;
    // The pointer aims at contact.name or current.number, which both live as long as this call.
    QString* text = nullptr; // the element whose text is being read
    TContactNumber current;
    while (readToken()) {
        switch (m_xml.tokenType()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = m_xml.name();
            // Only the first start element is checked; a root other than phonebooks or phonebook
            // ends the reading for good.
            if (!m_rootSeen) {
                m_rootSeen = true;
                if (name != u"phonebooks" && name != u"phonebook") {
                    setError(m_xml.lineNumber(),
                             LanguageText(QStringLiteral("msgImportNotPhonebook")) +
                                 name.toString());
                    m_done = true;
                    return false;
                }
            }
            // Each contact start clears what an earlier contact left in the caller's object.
            if (name == u"contact") {
                inContact = true;
                contact = TContact();
                contact.line = m_xml.lineNumber();
            } else if (inContact && name == u"realName") {
                contact.name.clear();
                text = &contact.name;
            } else if (inContact && name == u"number") {
                current = TContactNumber();
                current.type = typeLabel(m_xml.attributes().value(QStringLiteral("type")));
                // Only prio "1" marks the preferred number.
                current.preferred = m_xml.attributes().value(QStringLiteral("prio")) == u"1";
                text = &current.number;
            } else if (inContact && name == u"imageURL") {
                // A picture given only as a link has no bytes, so it is recorded as a problem
                // instead.
                contact.photoProblem = LanguageText(QStringLiteral("msgImportPhotoLink"));
            } else {
                text = nullptr;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // Text can arrive in several pieces, and the total is capped: with 1000 characters
            // already held and 100 more arriving, only 24 are appended.
            if (text && text->size() < MaxTextLength)
                text->append(m_xml.text().left(MaxTextLength - text->size()));
            break;
        case QXmlStreamReader::EndElement: {
            const QStringView name = m_xml.name();
            text = nullptr;
            if (!inContact)
                break;
            if (name == u"number") {
                current.number = current.number.trimmed();
                // Numbers that are blank after trimming are dropped, and so are any beyond
                // MaxNumbers.
                if (!current.number.isEmpty() && contact.numbers.size() < MaxNumbers)
                    contact.numbers.append(current);
            } else if (name == u"realName") {
                contact.name = contact.name.simplified();
            } else if (name == u"contact") {
                // inContact is local, so the next call starts outside any contact.
                return true;
            }
            break;
        }
        case QXmlStreamReader::EndDocument:
            m_done = true;
            return false;
        default:
            break;
        }
    }
    // readToken has already set the error; a contact that was open is reported as unfinished and
    // is not returned.
    m_done = true;
    if (inContact)
        addProblem(contact.line,
                   LanguageText(QStringLiteral("msgImportContactUnfinished")) + contact.name);
    return false;
}
