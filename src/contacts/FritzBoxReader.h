#pragma once
#include "contacts/ContactReader.h"

#include <QXmlStreamReader>

/**
 * Reads the phonebook a Fritz!Box exports (phonebooks / phonebook / contact, with the
 * name in person / realName and the numbers in telephony / number, type home, mobile,
 * work, fax_work, prio 1 for the preferred one). The XML is fed to the parser in pieces;
 * a piece of the file that does not end a single token within MaxTokenBytes stops the
 * reading, so that no text of the file takes unbounded memory. Broken XML stops the reading
 * with the place and the parser's message; the contacts before it are kept.
 */
class FritzBoxReader : public ContactReader
{
public:
    explicit FritzBoxReader(QIODevice& device);
    bool next(TContact& contact) override;
    qint64 bytesRead() const override { return m_bytesRead; }

    static constexpr qint64 MaxTokenBytes = 1024 * 1024;
    static constexpr int MaxNumbers = 50;
    static constexpr int MaxTextLength = 1024;

private:
    bool readToken();

    QIODevice& m_device;
    QXmlStreamReader m_xml;
    qint64 m_bytesRead = 0;
    qint64 m_fedSinceToken = 0;
    bool m_done = false;
    bool m_rootSeen = false;
};
