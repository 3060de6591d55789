#include "store/TIniDocument.h"

#include "common/TextLines.h"

#include <QVarLengthArray>

#include <array>
#include <cstring>

namespace {

/** A section with more keys than this gets a hash of its keys. */
constexpr qsizetype hashedKeys = 8;

/** Windows trims blanks and tabs around names and values, nothing else. */
inline QStringView trimBlanks(QStringView text)
{
    const QChar* b = text.data();
    const QChar* e = b + text.size();
    while (b < e && (*b == QLatin1Char(' ') || *b == QLatin1Char('\t')))
        ++b;
    while (e > b && (e[-1] == QLatin1Char(' ') || e[-1] == QLatin1Char('\t')))
        --e;
    return QStringView(b, e - b);
}

/**
 * The Latin-1 characters as QString folds each of them; 0xFFFF for one that does not fold
 * to a single character. Folding is character by character, so a text of these characters
 * folds through the table exactly as QString folds it, without its per-character lookups.
 */
const std::array<char16_t, 256>& latin1Folds()
{
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> folds{};
        for (int c = 0; c < 256; ++c) {
            const QString folded = QString(QChar(char16_t(c))).toCaseFolded();
            folds[c] = folded.size() == 1 ? folded.at(0).unicode() : char16_t(0xFFFF);
        }
        return folds;
    }();
    return table;
}

} // namespace

QString TIniDocument::fold(const QString& name)
{
    const QStringView trimmed = trimBlanks(name);
    const std::array<char16_t, 256>& folds = latin1Folds();
    QVarLengthArray<char16_t, 64> folded(trimmed.size());
    bool changed = false;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const char16_t c = trimmed.at(i).unicode();
        if (c > 0xFF || folds[c] == 0xFFFF)
            return trimmed.toString().toCaseFolded();
        folded[i] = folds[c];
        changed = changed || folds[c] != c;
    }
    if (!changed)
        return trimmed.size() == name.size() ? name : trimmed.toString();
    return QString(reinterpret_cast<const QChar*>(folded.constData()), folded.size());
}

TIniDocument TIniDocument::parse(const QByteArray& bytes)
{
    TIniDocument doc;
    // The file is written back with the line end of its first line.
    const qsizetype firstEnd = bytes.indexOf('\n');
    const qsizetype firstCr = bytes.indexOf('\r');
    if (firstCr >= 0 && (firstEnd < 0 || firstCr < firstEnd))
        doc.m_eol = firstCr + 1 == firstEnd ? QStringLiteral("\r\n") : QStringLiteral("\r");

    // As many sections as brackets at most; counted with memchr, which is many times faster
    // than a loop over the bytes.
    qsizetype brackets = 0;
    for (const char *at = bytes.constData(), *end = at + bytes.size();
         (at = static_cast<const char*>(std::memchr(at, '[', end - at))); ++at)
        ++brackets;
    doc.m_sections.reserve(brackets + 1);
    doc.m_sectionIndex.reserve(brackets);
    // Line by line, so that one line in a single-byte code page (an old file, a name typed
    // in another editor) keeps its characters and spoils none of the UTF-8 lines around it.
    // The sections of a record list repeat the same field names, and its index the same
    // value: lines like the one before share its texts, and one folding serves them all.
    QString lastKey;
    QString lastFolded;
    QString lastValue;
    // A record list names its records in a section of many keys and then has a section
    // for each: such a section shares the texts of its name's line instead of copies. The
    // sections mostly come in the order of the names, so the line after the last one found
    // is tried before any name is folded and looked up.
    qsizetype names = -1;
    qsizetype nextName = 0;
    forEachTextLine(bytes, [&](QStringView line) {
        const QStringView trimmed = trimBlanks(line);
        if (trimmed.startsWith(QLatin1Char('['))) {
            Section& before = doc.m_sections.last();
            reindexKeys(before);
            if (!before.keyIndex.isEmpty()) {
                names = doc.m_sections.size() - 1;
                nextName = 0;
            }
            const qsizetype close = trimmed.lastIndexOf(QLatin1Char(']'));
            const QStringView name = trimBlanks(trimmed.mid(1, close > 0 ? close - 1 : -1));
            Section section;
            QString folded;
            if (names >= 0) {
                const Section& list = doc.m_sections.at(names);
                qsizetype at = nextName;
                if (at >= list.entries.size() || list.entries.at(at).key != name) {
                    section.name = name.toString();
                    folded = fold(section.name);
                    at = keyAt(list, folded);
                }
                if (at >= 0 && list.entries.at(at).key == name) {
                    section.name = list.entries.at(at).key;
                    folded = list.entries.at(at).folded;
                    nextName = at + 1;
                }
            }
            if (section.name.isNull()) {
                section.name = name.toString();
                folded = fold(section.name);
            }
            if (line.size() != name.size() + 2 || !line.endsWith(QLatin1Char(']')))
                section.header = line.toString();
            doc.m_sections.append(std::move(section));
            // The first of sections of the same name is the one found, as on Windows.
            qsizetype& found = doc.m_sectionIndex[folded];
            if (found == 0)
                found = doc.m_sections.size() - 1;
            return;
        }
        Entry entry;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            entry.raw = line.toString();
            doc.m_sections.last().entries.append(std::move(entry));
            return;
        }
        const QStringView key = trimBlanks(line.left(eq));
        const QStringView value = trimBlanks(line.mid(eq + 1));
        if (key.isEmpty()) {
            entry.key = key.toString();
        } else {
            if (key != lastKey) {
                lastKey = key.toString();
                lastFolded = fold(lastKey);
            }
            entry.key = lastKey;
            entry.folded = lastFolded;
        }
        if (value.isEmpty() || value != lastValue)
            entry.value = value.toString();
        else
            entry.value = lastValue;
        lastValue = entry.value;
        if (key.isEmpty() || line.size() != key.size() + 1 + value.size())
            entry.raw = line.toString();
        doc.m_sections.last().entries.append(std::move(entry));
    });
    reindexKeys(doc.m_sections.last());
    return doc;
}

QByteArray TIniDocument::serialize() const
{
    QString text;
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        const Section& s = m_sections.at(i);
        if (i > 0) {
            if (s.header.isNull())
                text += QLatin1Char('[') + s.name + QLatin1Char(']');
            else
                text += s.header;
            text += m_eol;
        }
        for (const Entry& e : s.entries) {
            if (e.raw.isNull() && !e.key.isEmpty())
                text += e.key + QLatin1Char('=') + e.value;
            else
                text += e.raw;
            text += m_eol;
        }
    }
    return text.toUtf8();
}

void TIniDocument::reindexSections()
{
    m_sectionIndex.clear();
    m_sectionIndex.reserve(m_sections.size());
    // Walking backwards lets the first of duplicate sections win, as on Windows.
    for (qsizetype i = m_sections.size() - 1; i >= 1; --i)
        m_sectionIndex[fold(m_sections.at(i).name)] = i;
}

void TIniDocument::reindexKeys(Section& section)
{
    section.keyIndex.clear();
    section.duplicateKeys = false;
    qsizetype keys = 0;
    for (const Entry& e : std::as_const(section.entries))
        keys += e.key.isEmpty() ? 0 : 1;
    if (keys <= hashedKeys)
        return;
    section.keyIndex.reserve(keys);
    for (qsizetype i = section.entries.size() - 1; i >= 0; --i) {
        const Entry& e = section.entries.at(i);
        if (!e.key.isEmpty())
            section.keyIndex[e.folded] = i;
    }
    section.duplicateKeys = section.keyIndex.size() < keys;
}

qsizetype TIniDocument::keyAt(const Section& section, const QString& folded)
{
    if (!section.keyIndex.isEmpty())
        return section.keyIndex.value(folded, -1);
    for (qsizetype i = 0; i < section.entries.size(); ++i) {
        const Entry& e = section.entries.at(i);
        if (!e.key.isEmpty() && e.folded == folded)
            return i;
    }
    return -1;
}

qsizetype TIniDocument::sectionAt(const QString& foldedName) const
{
    return m_sectionIndex.value(foldedName, -1);
}

const QString* TIniDocument::valueIn(qsizetype section, const QString& foldedKey) const
{
    const Section& s = m_sections.at(section);
    const qsizetype at = keyAt(s, foldedKey);
    return at < 0 ? nullptr : &s.entries.at(at).value;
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
    const qsizetype s = sectionAt(fold(section));
    return s < 0 ? nullptr : valueIn(s, fold(key));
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

QStringList TIniDocument::sectionNames() const
{
    QStringList names;
    names.reserve(m_sections.size());
    for (const Section& s : m_sections) {
        if (!s.name.isEmpty())
            names.append(s.name);
    }
    return names;
}

bool TIniDocument::setValue(const QString& section, const QString& key, const QString& value)
{
    Section* s = findSection(section);
    if (!s) {
        Section added;
        added.name = trimBlanks(section).toString();
        added.header = QLatin1Char('[') + added.name + QLatin1Char(']');
        m_sections.append(added);
        m_sectionIndex.insert(fold(section), m_sections.size() - 1);
        s = &m_sections.last();
    }
    Entry entry;
    entry.key = trimBlanks(key).toString();
    entry.folded = fold(entry.key);
    entry.value = trimBlanks(value).toString();
    entry.raw = entry.key + QLatin1Char('=') + value;
    const qsizetype found = keyAt(*s, entry.folded);
    if (found >= 0) {
        // The key keeps the spelling it has in the file, and a line that reads as the value
        // already keeps its layout.
        Entry& present = s->entries[found];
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
    const QString folded = entry.folded;
    s->entries.insert(at, std::move(entry));
    if (!s->keyIndex.isEmpty() && at == s->entries.size() - 1)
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
    const qsizetype found = keyAt(*s, fold(key));
    if (found < 0)
        return false;
    s->entries.removeAt(found);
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
