/*
 * Turns a fetched directory page into text and cuts a caller's name out of it. DecodePage takes
 * the charset from the Content-Type header, then from a byte-order mark, then from a meta tag.
 * Latin-1 labels are read as Windows-1252, and UTF-8 or undeclared pages are read line by line,
 * each line falling back to Windows-1252 when it is not valid UTF-8. ExtractDirectoryName narrows
 * the page with up to three markers of a TDirectoryRecord, drops the tags, resolves character
 * references through a name table sorted once, and folds blanks so that the name stays on one
 * line.
 */
#include "lookup/DirectoryPage.h"

#include "common/Rt_common.h"
#include "store/TDirectoryRecord.h"

#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

/** The characters Windows-1252 puts where Latin-1 has its C1 controls (0x80 to 0x9F). */
constexpr std::array<char16_t, 32> windows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

/** Latin-1 as web pages mean it: Windows-1252, which fills the C1 range with letters. */
void appendWindows1252(QString& out, const char* data, qsizetype size)
{
    const qsizetype start = out.size();
    // The output grows once by the byte count and is written in place, one UTF-16 unit per byte,
    // because every entry of the table fits in one unit.
    out.resize(start + size);
    QChar* to = out.data() + start;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        // Only bytes 0x80 to 0x9F go through the table; every other byte keeps its own code point,
        // so 0x41 stays A and 0xE9 becomes U+00E9.
        to[i] = byte >= 0x80 && byte < 0xA0 ? QChar(windows1252High[byte - 0x80])
                                            : QChar(char16_t(byte));
    }
}

/** Each line UTF-8 when it is valid UTF-8, else Windows-1252. */
QString decodeLineByLine(const QByteArray& body)
{
    QString out;
    out.reserve(body.size());
    qsizetype from = 0;
    while (from < body.size()) {
        // Each line ends after its '\n', which is decoded with it; the last line may have none,
        // and then it ends at the end of the body.
        qsizetype end = body.indexOf('\n', from);
        end = end < 0 ? body.size() : end + 1;
        const char* line = body.constData() + from;
        const qsizetype size = end - from;
        // A fresh stateless decoder for each line keeps one bad line from spoiling the next.
        // Splitting at '\n' never cuts a UTF-8 sequence, because no multi-byte sequence holds that
        // byte. For example, a line holding the lone byte 0xE9 comes out as U+00E9, while the
        // other lines are read as UTF-8.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(QByteArrayView(line, size));
        if (utf8.hasError())
            appendWindows1252(out, line, size);
        else
            out += text;
        from = end;
    }
    return out;
}

bool isLatin1Label(const QByteArray& charset)
{
    // Labels are compared whole against a charset that the callers have already lower-cased, so
    // ISO-8859-1 in a header matches iso-8859-1 here.
    static const char* const labels[] = {
        "iso-8859-1",   "iso8859-1",      "iso_8859-1", "latin1",   "l1",
        "windows-1252", "cp1252",         "x-cp1252",   "us-ascii", "ascii",
        "iso-ir-100",   "ansi_x3.4-1968", "cp819",      "ibm819",   "csisolatin1"};
    return std::any_of(std::begin(labels), std::end(labels),
                       [&](const char* label) { return charset == label; });
}

/** The charset a meta tag in the first bytes of the page declares, lower case. */
QByteArray metaCharset(const QByteArray& body)
{
    // Browsers look at the first 1024 bytes; a little more costs nothing and finds a meta
    // tag behind a long comment.
    const QByteArray head = body.left(4096).toLower();
    // Because head is lower-cased, <META and CHARSET are found too. For content="text/html;
    // charset=ISO-8859-1" the word charset is found inside the attribute; blanks are skipped up to
    // '=', then blanks and quotes after it, and the name runs while letters, digits or -_.:
    // follow, giving iso-8859-1. <meta charset="utf-8"> gives utf-8 in the same way.
    qsizetype at = 0;
    while ((at = head.indexOf("<meta", at)) >= 0) {
        qsizetype end = head.indexOf('>', at);
        if (end < 0)
            end = head.size();
        const QByteArray tag = head.mid(at, end - at);
        // The next search starts at this tag's '>', so a tag without charset, or with charset not
        // followed by '=', is passed over and the following meta tag is tried.
        at = end;
        const qsizetype c = tag.indexOf("charset");
        if (c < 0)
            continue;
        qsizetype i = c + 7;
        while (i < tag.size() &&
               (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r'))
            ++i;
        if (i >= tag.size() || tag[i] != '=')
            continue;
        ++i;
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '"' || tag[i] == '\''))
            ++i;
        qsizetype j = i;
        while (j < tag.size() &&
               (std::isalnum(static_cast<unsigned char>(tag[j])) || std::strchr("-_.:", tag[j])))
            ++j;
        // An empty value such as charset="" also moves on to the next tag; when no tag gives a
        // name, the charset is empty.
        if (j > i)
            return tag.mid(i, j - i);
    }
    return {};
}

QString decodeAs(const QByteArray& charset, const QByteArray& body)
{
    // An empty charset means that nothing was declared: each line is tried as UTF-8 and falls back
    // to Windows-1252.
    if (charset.isEmpty())
        return decodeLineByLine(body);
    if (isLatin1Label(charset)) {
        QString out;
        appendWindows1252(out, body.constData(), body.size());
        return out;
    }
    // UTF-8 pages with a stray Latin-1 line are common enough to keep every line.
    if (charset == "utf-8" || charset == "utf8" || charset == "unicode-1-1-utf-8")
        return decodeLineByLine(body);
    // Any other label is looked up by name; a label the decoder does not know is read like an
    // undeclared page.
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        return decodeLineByLine(body);
    return decoder.decode(body);
}

// ---------------------------------------------------------------- character references

struct NamedReference
{
    // Names view string literals, which live as long as the program, so the static table may keep
    // the views.
    std::string_view name;
    char32_t code;
};

/** HTML 4's named references and HTML 5's Latin Extended-A letters, sorted by name. */
const std::vector<NamedReference>& namedReferences()
{
    // The table is built once, on first use, and every later call gets the same sorted table.
    static const std::vector<NamedReference> table = [] {
        std::vector<NamedReference> t = {
            {"quot", 34},      {"amp", 38},       {"apos", 39},    {"lt", 60},
            {"gt", 62},        {"OElig", 338},    {"oelig", 339},  {"Scaron", 352},
            {"scaron", 353},   {"Yuml", 376},     {"fnof", 402},   {"circ", 710},
            {"tilde", 732},    {"ensp", 8194},    {"emsp", 8195},  {"thinsp", 8201},
            {"zwnj", 8204},    {"zwj", 8205},     {"lrm", 8206},   {"rlm", 8207},
            {"ndash", 8211},   {"mdash", 8212},   {"lsquo", 8216}, {"rsquo", 8217},
            {"sbquo", 8218},   {"ldquo", 8220},   {"rdquo", 8221}, {"bdquo", 8222},
            {"dagger", 8224},  {"Dagger", 8225},  {"bull", 8226},  {"hellip", 8230},
            {"permil", 8240},  {"prime", 8242},   {"Prime", 8243}, {"lsaquo", 8249},
            {"rsaquo", 8250},  {"oline", 8254},   {"frasl", 8260}, {"euro", 8364},
            {"image", 8465},   {"weierp", 8472},  {"real", 8476},  {"trade", 8482},
            {"alefsym", 8501}, {"larr", 8592},    {"uarr", 8593},  {"rarr", 8594},
            {"darr", 8595},    {"harr", 8596},    {"crarr", 8629}, {"lArr", 8656},
            {"uArr", 8657},    {"rArr", 8658},    {"dArr", 8659},  {"hArr", 8660},
            {"forall", 8704},  {"part", 8706},    {"exist", 8707}, {"empty", 8709},
            {"nabla", 8711},   {"isin", 8712},    {"notin", 8713}, {"ni", 8715},
            {"prod", 8719},    {"sum", 8721},     {"minus", 8722}, {"lowast", 8727},
            {"radic", 8730},   {"prop", 8733},    {"infin", 8734}, {"ang", 8736},
            {"and", 8743},     {"or", 8744},      {"cap", 8745},   {"cup", 8746},
            {"int", 8747},     {"there4", 8756},  {"sim", 8764},   {"cong", 8773},
            {"asymp", 8776},   {"ne", 8800},      {"equiv", 8801}, {"le", 8804},
            {"ge", 8805},      {"sub", 8834},     {"sup", 8835},   {"nsub", 8836},
            {"sube", 8838},    {"supe", 8839},    {"oplus", 8853}, {"otimes", 8855},
            {"perp", 8869},    {"sdot", 8901},    {"lceil", 8968}, {"rceil", 8969},
            {"lfloor", 8970},  {"rfloor", 8971},  {"lang", 9001},  {"rang", 9002},
            {"loz", 9674},     {"spades", 9824},  {"clubs", 9827}, {"hearts", 9829},
            {"diams", 9830},   {"thetasym", 977}, {"upsih", 978},  {"piv", 982},
        };
        // Latin-1: U+00A0 to U+00FF in order.
        static const char* const latin1[] = {
            "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",
            "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",
            "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
            "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",
            "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
            "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",
            "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
            "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
            "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
            "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
            "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
            "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
        // The index is the offset from U+00A0, so entry 0 is U+00A0 and the last entry, at index
        // 95, is U+00FF.
        for (char32_t i = 0; i < std::size(latin1); ++i)
            t.push_back({latin1[i], 0xA0 + i});
        // Greek letters: capitals U+0391 to U+03A9 (no U+03A2), small U+03B1 to U+03C9.
        static const char* const greek[] = {
            "Alpha", "Beta",  "Gamma",  "Delta",   "Epsilon", "Zeta", "Eta",     "Theta",
            "Iota",  "Kappa", "Lambda", "Mu",      "Nu",      "Xi",   "Omicron", "Pi",
            nullptr, "Sigma", "Tau",    "Upsilon", "Phi",     "Chi",  "Psi",     "Omega"};
        static const char* const greekSmall[] = {
            "alpha",  "beta",  "gamma",  "delta",   "epsilon", "zeta", "eta",     "theta",
            "iota",   "kappa", "lambda", "mu",      "nu",      "xi",   "omicron", "pi",
            "sigmaf", "sigma", "tau",    "upsilon", "phi",     "chi",  "psi",     "omega"};
        // A capital and its small letter share an index; a null capital entry pushes only the
        // small name, which keeps both lists aligned with their code point ranges.
        for (char32_t i = 0; i < std::size(greek); ++i) {
            if (greek[i])
                t.push_back({greek[i], 0x391 + i});
            t.push_back({greekSmall[i], 0x3B1 + i});
        }
        // Latin Extended-A (U+0100 to U+017E): the letters of central and eastern European
        // names; gaps are code points HTML gives no name.
        static const char* const extendedA[] = {
            "Amacr",  "amacr",  "Abreve", "abreve", "Aogon",  "aogon",  "Cacute", "cacute",
            "Ccirc",  "ccirc",  "Cdot",   "cdot",   "Ccaron", "ccaron", "Dcaron", "dcaron",
            "Dstrok", "dstrok", "Emacr",  "emacr",  nullptr,  nullptr,  "Edot",   "edot",
            "Eogon",  "eogon",  "Ecaron", "ecaron", "Gcirc",  "gcirc",  "Gbreve", "gbreve",
            "Gdot",   "gdot",   "Gcedil", nullptr,  "Hcirc",  "hcirc",  "Hstrok", "hstrok",
            "Itilde", "itilde", "Imacr",  "imacr",  nullptr,  nullptr,  "Iogon",  "iogon",
            "Idot",   "imath",  "IJlig",  "ijlig",  "Jcirc",  "jcirc",  "Kcedil", "kcedil",
            "kgreen", "Lacute", "lacute", "Lcedil", "lcedil", "Lcaron", "lcaron", "Lmidot",
            "lmidot", "Lstrok", "lstrok", "Nacute", "nacute", "Ncedil", "ncedil", "Ncaron",
            "ncaron", "napos",  "ENG",    "eng",    "Omacr",  "omacr",  nullptr,  nullptr,
            "Odblac", "odblac", nullptr,  nullptr,  "Racute", "racute", "Rcedil", "rcedil",
            "Rcaron", "rcaron", "Sacute", "sacute", "Scirc",  "scirc",  "Scedil", "scedil",
            nullptr,  nullptr,  "Tcedil", "tcedil", "Tcaron", "tcaron", "Tstrok", "tstrok",
            "Utilde", "utilde", "Umacr",  "umacr",  "Ubreve", "ubreve", "Uring",  "uring",
            "Udblac", "udblac", "Uogon",  "uogon",  "Wcirc",  "wcirc",  "Ycirc",  "ycirc",
            nullptr,  "Zacute", "zacute", "Zdot",   "zdot",   "Zcaron", "zcaron"};
        // A null entry keeps its index, so each name still lands on 0x100 plus its position.
        for (char32_t i = 0; i < std::size(extendedA); ++i) {
            if (extendedA[i])
                t.push_back({extendedA[i], 0x100 + i});
        }
        // Sorting by name, in string_view's case-sensitive byte order, is what lets namedReference
        // search with lower_bound; Dagger and dagger stay two separate entries.
        std::sort(t.begin(), t.end(),
                  [](const NamedReference& a, const NamedReference& b) { return a.name < b.name; });
        return t;
    }();
    return table;
}

/** The code point of a named reference, or 0 when the name is unknown. */
char32_t namedReference(std::string_view name)
{
    const auto& table = namedReferences();
    const auto it = std::lower_bound(
        table.begin(), table.end(), name,
        [](const NamedReference& entry, std::string_view n) { return entry.name < n; });
    // lower_bound gives the first entry that is not before name, and only an exact match counts,
    // so am, a prefix of amp, gives 0. No entry has code 0, which is why 0 can mean unknown.
    return it != table.end() && it->name == name ? it->code : 0;
}

/** What a numeric reference stands for, as browsers read it. */
char32_t numericReference(char32_t code)
{
    // C1 codes are read as Windows-1252, as appendWindows1252 reads bytes, so &#150; gives the
    // same character as the byte 0x96.
    if (code >= 0x80 && code < 0xA0)
        return windows1252High[code - 0x80];
    // Zero, values past U+10FFFF (the caller caps them at 0x110000) and surrogate halves become
    // U+FFFD, so the result is never 0.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0xFFFD;
    return code;
}

// The value of c as a digit in base 10, or in base 16 when hex is set; -1 ends the digits.
int digitValue(QChar c, bool hex)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (hex && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (hex && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Only ASCII letters and digits count, so a name stops at an accented letter or at punctuation.
bool isAsciiAlnum(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

/** Line breaks and other controls: never part of a name. */
bool isControl(QChar c)
{
    // Cc covers tab, line feed and carriage return; line and paragraph separators are counted here
    // as well.
    const auto category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

// A blank that is not a control, such as a space or a no-break space, is a plain blank, whose runs
// ExtractDirectoryName keeps.
bool isBlankOrControl(QChar c)
{
    return c.isSpace() || isControl(c);
}

/** Index in UTF-16 units after n characters of text from index from, at most limit. */
qsizetype skipChars(const QString& text, qsizetype from, int n, qsizetype limit)
{
    qsizetype i = from;
    // A surrogate pair counts as one character, but only when both halves lie before limit;
    // skipping 2 characters over an emoji and a letter moves 3 units.
    for (int c = 0; c < n && i < limit; ++c)
        i += (text.at(i).isHighSurrogate() && i + 1 < limit && text.at(i + 1).isLowSurrogate()) ? 2
                                                                                                : 1;
    // The loop stops at limit, so the result never passes it.
    return i;
}

/**
 * The text after the first occurrence of marker in text[from, to), from position offset
 * (counted from 1) on, at most DirectoryCutLength characters, as a range of text.
 * False when the marker does not occur.
 */
bool cutAfter(const QString& text, qsizetype& from, qsizetype& to, const QString& marker,
              int offset)
{
    // The marker is searched only inside the current range, so a later marker must follow an
    // earlier one within that marker's window.
    const qsizetype at = QStringView(text).mid(from, to - from).indexOf(marker);
    if (at < 0)
        return false;
    // With the text Name: Jane Doe, the marker Name: and offset 2, start is 5 (the blank) and from
    // becomes 6, at J; an offset of 1 or less starts right at the blank.
    const qsizetype start = from + at + marker.size();
    // An offset beyond the end leaves nothing. The page is cut as a range, never copied.
    from = skipChars(text, start, std::max(offset, 1) - 1, to);
    // The window is DirectoryCutLength characters from the new from, and never reaches past the
    // old to.
    to = skipChars(text, from, DirectoryCutLength, to);
    return true;
}

} // namespace

QByteArray CharsetOfContentType(const QByteArray& contentType)
{
    // Parameters are split at ';' and matched without regard to case; text/html;
    // Charset="ISO-8859-1" gives iso-8859-1. The first charset parameter wins, and when there is
    // none the result is empty.
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        if (!p.toLower().startsWith("charset="))
            continue;
        QByteArray value = p.mid(8).trimmed();
        // A value that opens with a quote loses its first byte and its last byte.
        if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')))
            value = value.mid(1, value.size() - 2);
        return value.trimmed().toLower();
    }
    return {};
}

QString DecodePage(const QByteArray& body, const QByteArray& contentType)
{
    // The header's charset comes first; only when the header names none does the start of the page
    // decide.
    QByteArray charset = CharsetOfContentType(contentType);
    if (charset.isEmpty()) {
        // The three-byte mark is removed and the rest is read like an undeclared page; the
        // two-byte marks only choose the UTF-16 byte order.
        if (body.startsWith("\xEF\xBB\xBF"))
            return decodeLineByLine(body.mid(3));
        if (body.startsWith("\xFF\xFE"))
            charset = "utf-16le";
        else if (body.startsWith("\xFE\xFF"))
            charset = "utf-16be";
        else
            charset = metaCharset(body);
    }
    return decodeAs(charset, body);
}

QString DecodeCharacterReferences(const QString& text)
{
    // Text without '&' holds no reference, so it is returned as it is.
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('&')) {
            out += c;
            ++i;
            continue;
        }
        char32_t code = 0;
        qsizetype end = i + 1;
        // A numeric reference is '#', an optional x or X for hex, then digits. A ';' is taken when
        // present but is not required, so &#65 and &#65; both give A.
        if (end < text.size() && text.at(end) == QLatin1Char('#')) {
            ++end;
            const bool hex = end < text.size() &&
                             (text.at(end) == QLatin1Char('x') || text.at(end) == QLatin1Char('X'));
            if (hex)
                ++end;
            const qsizetype digits = end;
            char32_t value = 0;
            // The value stops growing at 0x110000, so a long run of digits cannot overflow;
            // numericReference turns that value into U+FFFD, as for &#99999999999;.
            for (int digit; end < text.size() && (digit = digitValue(text.at(end), hex)) >= 0;
                 ++end)
                value = std::min<char32_t>(value * (hex ? 16 : 10) + char32_t(digit), 0x110000);
            // A reference with no digits, such as &#; or &#x;, leaves code 0, and the '&' is kept
            // as text.
            if (end > digits) {
                code = numericReference(value);
                if (end < text.size() && text.at(end) == QLatin1Char(';'))
                    ++end;
            }
        } else {
            // Names are short ASCII words ending in ";".
            while (end < text.size() && end - i <= 10 && isAsciiAlnum(text.at(end)))
                ++end;
            // A name is 1 to 10 ASCII letters or digits and needs its ';'. In AT&T; the name T is
            // looked up and found unknown, and &amp without a ';' stays as it is.
            if (end < text.size() && end > i + 1 && text.at(end) == QLatin1Char(';')) {
                const QByteArray name = text.mid(i + 1, end - i - 1).toLatin1();
                code = namedReference(std::string_view(name.constData(), size_t(name.size())));
                ++end;
            }
        }
        // An unresolved '&' is copied alone and scanning goes on at the next character, so the
        // text after it is still searched for references.
        if (code == 0) {
            out += c;
            ++i;
            continue;
        }
        // fromUcs4 gives a surrogate pair for a code point above U+FFFF.
        out += QString::fromUcs4(&code, 1);
        i = end;
    }
    return out;
}

QString ExtractDirectoryName(const QString& page, const TDirectoryRecord& record)
{
    // A record without a first marker finds no name.
    if (record.UntilStringFirst.isEmpty())
        return {};
    qsizetype from = 0, to = page.size();
    if (!cutAfter(page, from, to, record.UntilStringFirst, record.OffsetFirst))
        return {};
    // The second cut runs only when a second marker is set. When that marker is not found in the
    // first window, the first window is kept, and the third marker is tried only after the second
    // one matched.
    if (!record.UntilStringSecond.isEmpty() &&
        cutAfter(page, from, to, record.UntilStringSecond, record.OffsetSecond)) {
        if (!record.UntilStringThird.isEmpty())
            cutAfter(page, from, to, record.UntilStringThird, record.OffsetThird);
    }
    const QString cut = TextBefore(page.mid(from, to - from), record.EndString);
    // References are resolved after the tags are stripped, so an encoded &lt; in the name is not
    // taken for the start of a tag.
    const QString text = DecodeCharacterReferences(StripTags(cut));

    // Blanks and controls at the ends go; a run inside that holds a control (a line
    // break, a tab) becomes one blank, so the name stays one line wherever it is shown.
    QString name;
    name.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isBlankOrControl(text.at(i))) {
            name += text.at(i++);
            continue;
        }
        // For "\n Jane\t Doe  Jr \n" the leading run goes, "\t " holds a control and becomes one
        // blank, the two spaces hold none and stay, and the trailing run goes, giving "Jane Doe
        // Jr".
        const qsizetype runStart = i;
        bool control = false;
        for (; i < text.size() && isBlankOrControl(text.at(i)); ++i)
            control = control || isControl(text.at(i));
        // A run at the start or at the end is dropped whatever it holds, so a text of nothing but
        // blanks gives an empty name.
        if (runStart == 0 || i == text.size())
            continue;
        if (control)
            name += QLatin1Char(' ');
        else
            name += QStringView(text).mid(runStart, i - runStart);
    }
    return name;
}

QString AddressSafeNumber(const QString& number)
{
    // The number is percent-encoded as UTF-8, leaving only letters, digits and -._~, so +49 30
    // becomes %2B49%2030.
    return QString::fromLatin1(QUrl::toPercentEncoding(number));
}
