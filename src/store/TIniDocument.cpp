#include "store/TIniDocument.h"

#include "common/TextLines.h"

namespace {

/** Windows trims blanks and tabs around names and values, nothing else. */
QString trimBlanks(QStringView text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && (text.at(b) == QLatin1Char(' ') || text.at(b) == QLatin1Char('\t')))
        ++b;
    while (e > b && (text.at(e - 1) == QLatin1Char(' ') || text.at(e - 1) == QLatin1Char('\t')))
        --e;
    return text.mid(b, e - b).toString();
}

} // namespace

QString TIniDocument::fold(const QString& name)
{
    return trimBlanks(name).toCaseFolded();
}

TIniDocument TIniDocument::parse(const QByteArray& bytes)
{
    TIniDocument doc;
    // The file is written back with the line end of its first line.
    const qsizetype firstEnd = bytes.indexOf('\n');
    const qsizetype firstCr = bytes.indexOf('\r');
    if (firstCr >= 0 && (firstEnd < 0 || firstCr < firstEnd))
        doc.m_eol = firstCr + 1 == firstEnd ? QStringLiteral("\r\n") : QStringLiteral("\r");

    // Line by line, so that one line in a single-byte code page (an old file, a name typed
    // in another editor) keeps its characters and spoils none of the UTF-8 lines around it.
    const QStringList lines = DecodeTextLines(bytes);
    for (const QString& line : lines) {
        const QString trimmed = trimBlanks(line);
        if (trimmed.startsWith(QLatin1Char('['))) {
            const qsizetype close = trimmed.lastIndexOf(QLatin1Char(']'));
            Section section;
            section.header = line;
            section.name = trimBlanks(QStringView(trimmed).mid(1, close > 0 ? close - 1 : -1));
            doc.m_sections.append(section);
            continue;
        }
        Entry entry;
        entry.raw = line;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            entry.key = trimBlanks(line.left(eq));
            entry.value = trimBlanks(line.mid(eq + 1));
        }
        doc.m_sections.last().entries.append(entry);
    }
    doc.reindexSections();
    for (Section& s : doc.m_sections)
        reindexKeys(s);
    return doc;
}

QByteArray TIniDocument::serialize() const
{
    QString text;
    for (const Section& s : m_sections) {
        if (!s.header.isNull())
            text += s.header + m_eol;
        for (const Entry& e : s.entries)
            text += e.raw + m_eol;
    }
    return text.toUtf8();
}

void TIniDocument::reindexSections()
{
    m_sectionIndex.clear();
    // Walking backwards lets the first of duplicate sections win, as on Windows.
    for (qsizetype i = m_sections.size() - 1; i >= 1; --i)
        m_sectionIndex[fold(m_sections.at(i).name)] = i;
}

void TIniDocument::reindexKeys(Section& section)
{
    section.keyIndex.clear();
    for (qsizetype i = section.entries.size() - 1; i >= 0; --i) {
        const Entry& e = section.entries.at(i);
        if (!e.key.isEmpty())
            section.keyIndex[e.key.toCaseFolded()] = i;
    }
}

TIniDocument::Section* TIniDocument::findSection(const QString& name)
{
    const auto it = m_sectionIndex.constFind(fold(name));
    return it == m_sectionIndex.constEnd() ? nullptr : &m_sections[*it];
}

const TIniDocument::Section* TIniDocument::findSection(const QString& name) const
{
    const auto it = m_sectionIndex.constFind(fold(name));
    return it == m_sectionIndex.constEnd() ? nullptr : &m_sections.at(*it);
}

const QString* TIniDocument::value(const QString& section, const QString& key) const
{
    const Section* s = findSection(section);
    if (!s)
        return nullptr;
    const auto it = s->keyIndex.constFind(fold(key));
    return it == s->keyIndex.constEnd() ? nullptr : &s->entries.at(*it).value;
}

QStringList TIniDocument::keyNames(const QString& section) const
{
    QStringList names;
    if (const Section* s = findSection(section)) {
        names.reserve(s->entries.size());
        for (const Entry& e : s->entries) {
            if (!e.key.isEmpty())
                names.append(e.key);
        }
    }
    return names;
}

bool TIniDocument::hasSection(const QString& section) const
{
    return findSection(section) != nullptr;
}

bool TIniDocument::setValue(const QString& section, const QString& key, const QString& value)
{
    Section* s = findSection(section);
    if (!s) {
        Section added;
        added.name = trimBlanks(section);
        added.header = QLatin1Char('[') + added.name + QLatin1Char(']');
        m_sections.append(added);
        m_sectionIndex.insert(fold(section), m_sections.size() - 1);
        s = &m_sections.last();
    }
    Entry entry;
    entry.key = trimBlanks(key);
    entry.value = trimBlanks(value);
    entry.raw = entry.key + QLatin1Char('=') + value;
    const QString folded = entry.key.toCaseFolded();
    const auto it = s->keyIndex.constFind(folded);
    if (it != s->keyIndex.constEnd()) {
        // The key keeps the spelling it has in the file, and a line that reads as the value
        // already keeps its layout.
        Entry& present = s->entries[*it];
        if (present.value == entry.value)
            return false;
        present.value = entry.value;
        present.raw = present.key + QLatin1Char('=') + value;
        return true;
    }
    // A new key goes after the last key line, ahead of any blank lines closing the section.
    qsizetype at = s->entries.size();
    while (at > 0 && s->entries.at(at - 1).key.isEmpty() &&
           trimBlanks(s->entries.at(at - 1).raw).isEmpty())
        --at;
    s->entries.insert(at, entry);
    if (at == s->entries.size() - 1)
        s->keyIndex.insert(folded, at);
    else
        reindexKeys(*s);
    return true;
}

bool TIniDocument::removeKey(const QString& section, const QString& key)
{
    Section* s = findSection(section);
    if (!s)
        return false;
    const auto it = s->keyIndex.constFind(fold(key));
    if (it == s->keyIndex.constEnd())
        return false;
    s->entries.removeAt(*it);
    reindexKeys(*s);
    return true;
}

bool TIniDocument::removeSection(const QString& section)
{
    const auto it = m_sectionIndex.constFind(fold(section));
    if (it == m_sectionIndex.constEnd())
        return false;
    m_sections.removeAt(*it);
    reindexSections();
    return true;
}
