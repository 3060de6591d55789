/*
 * Maps application links to keys of the form encoded name, backslash, value name, in one section
 * of the settings files. It also converts names and values to and from the escaped form the file
 * holds. EncodeName/DecodeName and EncodeValue/DecodeValue are inverse pairs, so any text
 * round-trips through the file. Every public function reads the key list afresh, and writes go
 * through SettingsFiles::writeSection, whose callback receives the file to write. A link exists as
 * soon as any key of its group does, which is why ReadLinkValue writes an empty Type to create
 * one.
 */
#include "links/TLinkStore.h"

#include "settings/SettingsFiles.h"
#include "store/ProfileFile.h"

#include <algorithm>
#include <climits>

namespace {

const QChar backslash = QLatin1Char('\\');
const QChar quote = QLatin1Char('"');

QString hex2(ushort code)
{
    // Every code passed here is below 0x80, so the result is always two uppercase digits: '='
    // gives "3D".
    return QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
}

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

/** The value of two hex digits at text[at], or -1. */
int hexPair(const QString& text, qsizetype at)
{
    // Both digits must lie inside the text. A "%4" at the end yields -1, so the percent sign is
    // kept literally.
    if (at + 1 >= text.size())
        return -1;
    const int high = hexDigit(text.at(at));
    const int low = hexDigit(text.at(at + 1));
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

/** Whether a stored key belongs to the group of the encoded name (letter case ignored). */
bool inGroup(const QString& key, const QString& encodedName)
{
    // The key must continue with a backslash right after the name and hold no further backslash.
    // With encodedName "Note", "note\Type" matches, but "Notes\Type" and "Note\a\Type" do not.
    // Encoded names never contain a backslash, so the separator cannot be confused with one.
    return key.size() > encodedName.size() && key.at(encodedName.size()) == backslash &&
           key.indexOf(backslash, encodedName.size() + 1) < 0 &&
           QStringView(key).left(encodedName.size()).compare(encodedName, Qt::CaseInsensitive) == 0;
}

} // namespace

QString TLinkStore::Section()
{
    return QStringLiteral("DDESetup");
}

QString TLinkStore::EncodeName(const QString& name)
{
    // Only characters that would break a key line are escaped: '%' so decoding stays unambiguous,
    // '=' and '\' which separate, control characters, a leading '[' and blanks at either end.
    // Example: "a=b" becomes "a%3Db".
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool edge = i == 0 || i == name.size() - 1;
        const bool special = c == QLatin1Char('%') || c == QLatin1Char('=') || c == backslash ||
                             c.unicode() < 0x20 || c.unicode() == 0x7f ||
                             (i == 0 && c == QLatin1Char('[')) || (edge && c == QLatin1Char(' '));
        if (special)
            out += QLatin1Char('%') + hex2(c.unicode());
        else
            out += c;
    }
    return out;
}

QString TLinkStore::DecodeName(const QString& stored)
{
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        // Any %HH sequence decodes. EncodeName always writes '%' as "%25", so a stored name
        // decodes to exactly the original.
        const int code = stored.at(i) == QLatin1Char('%') ? hexPair(stored, i + 1) : -1;
        if (code >= 0) {
            out += QChar(ushort(code));
            // Skips the two hex digits just consumed.
            i += 2;
        } else {
            out += stored.at(i);
        }
    }
    return out;
}

QString TLinkStore::EncodeValue(const QString& text)
{
    // Backslash escapes keep line breaks and control characters off the stored line. The tab stays
    // as it is; only its position at the ends matters, and that is handled below. Example: one
    // backslash is stored as two, and a line feed as backslash-n.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == backslash)
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f)
            out += QStringLiteral("\\x") + hex2(c.unicode());
        else
            out += c;
    }
    // The file trims values, and a value loses one pair of enclosing quotes.
    const bool blankEdge = !out.isEmpty() && (isBlank(out.front()) || isBlank(out.back()));
    // Example: ' x' is stored as '" x"', and '"q"' as '""q""', so removing one enclosing pair
    // gives back the original.
    const bool inQuotes = out.size() >= 2 && out.front() == quote && out.back() == quote;
    return blankEdge || inQuotes ? quote + out + quote : out;
}

QString TLinkStore::DecodeValue(const QString& stored)
{
    QString text = stored;
    // One enclosing pair of quotes is removed if it is still present; then the escapes inside are
    // undone.
    if (text.size() >= 2 && text.front() == quote && text.back() == quote)
        text = text.mid(1, text.size() - 2);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash as the last character has nothing to escape and is kept.
        if (c != backslash || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const QChar next = text.at(i + 1);
        if (next == backslash) {
            out += backslash;
            ++i;
        } else if (next == QLatin1Char('n')) {
            out += QLatin1Char('\n');
            ++i;
        } else if (next == QLatin1Char('r')) {
            out += QLatin1Char('\r');
            ++i;
        } else if (next == QLatin1Char('x') && hexPair(text, i + 2) >= 0) {
            out += QChar(ushort(hexPair(text, i + 2)));
            i += 3;
        } else {
            out += c; // a backslash written by hand stays as it is
        }
    }
    return out;
}

QString TLinkStore::KeyOf(const QString& application, const QString& valueName)
{
    // Only the application part is encoded; the value name is written as given.
    return EncodeName(application) + backslash + valueName;
}

void TLinkStore::SortNames(QStringList& names)
{
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // Ties under case folding are broken by code point, so "ABC" sorts before "abc" whatever
        // the input order.
        const int folded = QString::compare(a, b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
}

QStringList TLinkStore::LoadApplicationList()
{
    QStringList names;
    const QStringList keys =
        GetPrivateProfileKeyNames(Section(), SettingsFiles::sectionFile(Section()));
    for (const QString& key : keys) {
        // The last backslash separates the value name. Keys without one, or starting with one, are
        // skipped.
        const qsizetype cut = key.lastIndexOf(backslash);
        if (cut <= 0)
            continue;
        const QString name = DecodeName(key.left(cut));
        // Names that differ only in case collapse to the first spelling met in key order.
        const bool known = std::any_of(names.cbegin(), names.cend(), [&](const QString& n) {
            return n.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            names << name;
    }
    SortNames(names);
    return names;
}

QString TLinkStore::ReadLinkValue(const QString& application, const QString& valueName)
{
    // An empty application has no group and is never created.
    if (application.isEmpty())
        return {};
    const QString path = SettingsFiles::sectionFile(Section());
    const QString encoded = EncodeName(application);
    const QStringList keys = GetPrivateProfileKeyNames(Section(), path);
    // Any key of the group counts as stored, including the empty Type written below.
    const bool stored = std::any_of(keys.cbegin(), keys.cend(),
                                    [&](const QString& key) { return inGroup(key, encoded); });
    if (!stored) {
        // An empty "Type" stands for a link with no values yet.
        SettingsFiles::writeSection(Section(), [&application](const QString& file) {
            WritePrivateProfileString(Section(), KeyOf(application, QStringLiteral("Type")),
                                      QString(), file);
        });
        return {};
    }
    // A missing key yields the empty default, which decodes to an empty value.
    return DecodeValue(GetPrivateProfileString(Section(), KeyOf(application, valueName), QString(),
                                               INT_MAX, path));
}

void TLinkStore::WriteLinkValue(const QString& application, const QString& valueName,
                                const QString& text)
{
    WriteLinkValues(application, {{valueName, text}});
}

void TLinkStore::WriteLinkValues(const QString& application,
                                 const QList<std::pair<QString, QString>>& values)
{
    // Empty names are ignored, as in ReadLinkValue and DeleteLink.
    if (application.isEmpty())
        return;
    // All values go through one callback, so saving five values replaces the file once instead of
    // five times.
    SettingsFiles::writeSection(Section(), [&](const QString& file) {
        for (const auto& [name, text] : values)
            WritePrivateProfileString(Section(), KeyOf(application, name), EncodeValue(text), file);
    });
}

void TLinkStore::DeleteLink(const QString& application)
{
    if (application.isEmpty())
        return;
    const QString encoded = EncodeName(application);
    SettingsFiles::writeSection(Section(), [&encoded](const QString& file) {
        // Keys are listed from the file handed to the callback, the one being written, rather than
        // from sectionFile.
        const QStringList keys = GetPrivateProfileKeyNames(Section(), file);
        for (const QString& key : keys) {
            if (inGroup(key, encoded))
                WritePrivateProfileString(Section(), key, std::nullopt, file);
        }
    });
}
