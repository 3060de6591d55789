/*
 * Reads caller, called party and call-completion facts from raw SIP header text. Headers are split
 * at commas or semicolons outside quotes and angle brackets. Each value is parsed into display
 * name, URI and parameters, and the URI's user part becomes a dialable number or, failing that, a
 * name. callerOf() prefers P-Asserted-Identity, then Remote-Party-ID, then From, and applies
 * privacy marks before it fills in number and name.
 */
#include "telephony/SipIdentity.h"

#include "common/Rt_common.h"
#include "telephony/CallerIdParser.h"

#include <QByteArrayList>

namespace {

/** More values than a header ever carries are not looked at. */
constexpr int MaxValues = 8;

/** text up to index, all of it when index is -1 (not found). */
QByteArray upTo(const QByteArray& text, qsizetype index)
{
    return index < 0 ? text : text.left(index);
}

/** Splits a header at the separator where it stands outside quotes and <...>. */
QByteArrayList splitOutside(const QByteArray& text, char separator)
{
    QByteArrayList parts;
    QByteArray part;
    bool quoted = false;
    int angle = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes a backslash and the character after it are copied together, so an escaped
        // quote does not end the quoting.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            part += c;
            part += text[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '<')
            ++angle;
        else if (!quoted && c == '>' && angle > 0)
            --angle;
        if (c == separator && !quoted && angle == 0) {
            parts << part.trimmed();
            part.clear();
            // Splitting stops at MaxValues parts: nine comma-separated values give eight parts,
            // and the ninth is dropped.
            if (parts.size() >= MaxValues)
                return parts;
            continue;
        }
        part += c;
    }
    parts << part.trimmed();
    return parts;
}

/** An address as SIP headers write it: "Name" <uri>;params, Name <uri>, or uri;params. */
struct Address
{
    QByteArray display;
    QByteArray uri;
    QByteArray params;
};

Address addressOf(const QByteArray& value)
{
    // A quoted display name is unescaped; an unquoted one is the text before '<'. With angle
    // brackets, params are everything after '>'; without them, the URI ends at the first ';'. E.g.
    // "Bob" <sip:12@x>;tag=1 gives display Bob, uri sip:12@x and params ;tag=1. An unclosed '<'
    // takes the rest as the URI.
    Address address;
    QByteArray rest = value.trimmed();
    if (rest.startsWith('"')) {
        qsizetype i = 1;
        for (; i < rest.size() && rest[i] != '"'; ++i) {
            if (rest[i] == '\\' && i + 1 < rest.size())
                ++i;
            address.display += rest[i];
        }
        rest = rest.mid(i + 1).trimmed();
    }
    const qsizetype open = rest.indexOf('<');
    if (open >= 0) {
        if (address.display.isEmpty())
            address.display = rest.left(open).trimmed();
        const qsizetype close = rest.indexOf('>', open);
        address.uri = rest.mid(open + 1, close < 0 ? -1 : close - open - 1).trimmed();
        if (close >= 0)
            address.params = rest.mid(close + 1);
    } else {
        const qsizetype semicolon = rest.indexOf(';');
        address.uri = upTo(rest, semicolon).trimmed();
        if (semicolon >= 0)
            address.params = rest.mid(semicolon);
    }
    return address;
}

/** The user part of a sip:, sips: or tel: URI, and its host (empty for tel:). */
struct UriUser
{
    QByteArray user;
    QByteArray host;
};

UriUser userOf(const QByteArray& uri)
{
    UriUser result;
    const qsizetype colon = uri.indexOf(':');
    if (colon <= 0)
        return result;
    const QByteArray scheme = uri.left(colon).trimmed().toLower();
    const QByteArray rest = uri.mid(colon + 1);
    if (scheme == "tel") {
        result.user = upTo(rest, rest.indexOf(';'));
    } else if (scheme == "sip" || scheme == "sips") {
        const qsizetype at = rest.indexOf('@');
        QByteArray host = rest;
        if (at >= 0) {
            const QByteArray userInfo = rest.left(at);
            // user;params:password
            qsizetype end = userInfo.size();
            for (const char c : {';', ':'})
                if (const qsizetype i = userInfo.indexOf(c); i >= 0 && i < end)
                    end = i;
            result.user = userInfo.left(end);
            host = rest.mid(at + 1);
        }
        qsizetype end = host.size();
        for (const char c : {';', ':', '?', '>'})
            if (const qsizetype i = host.indexOf(c); i >= 0 && i < end)
                end = i;
        result.host = host.left(end).toLower();
    }
    result.user = QByteArray::fromPercentEncoding(result.user);
    return result;
}

bool isAnonymous(const UriUser& user)
{
    // Compared after trimming and lower-casing, so "Anonymous" matches too.
    const QByteArray name = user.user.trimmed().toLower();
    return name == "anonymous" || name == "restricted" || name == "private" || name == "withheld" ||
           user.host == "anonymous.invalid";
}

/** The user part as a number with its visual separators dropped; empty when it is none. */
QString numberOf(const QByteArray& user)
{
    // Drops - . ( ) and spaces, keeps digits, * and #, and accepts '+' only before the first kept
    // character; anything else means no number. E.g. "+49 (30) 123-45" gives "+493012345". A
    // result longer than MaxNumberLength is empty.
    QString number;
    for (const char c : user) {
        if (c == '-' || c == '.' || c == '(' || c == ')' || c == ' ')
            continue;
        const bool dialable =
            (c >= '0' && c <= '9') || c == '*' || c == '#' || (c == '+' && number.isEmpty());
        if (!dialable)
            return {};
        number += QLatin1Char(c);
    }
    return number.size() <= SipIdentity::MaxNumberLength ? number : QString();
}

QString textOf(const QByteArray& raw, int maxChars)
{
    return CutText(CallerIdParser::fieldText(raw), maxChars);
}

/** The value of parameter name (lower case) in ";a=b;c" text; empty when absent. */
QByteArray parameter(const QByteArray& params, const QByteArray& name)
{
    // Names compare trimmed and case-insensitively; values keep their case.
    for (const QByteArray& param : splitOutside(params, ';')) {
        const qsizetype eq = param.indexOf('=');
        if (upTo(param, eq).trimmed().toLower() == name)
            return eq < 0 ? QByteArray("") : param.mid(eq + 1).trimmed();
    }
    return {};
}

bool privacyHides(const QByteArray& privacy)
{
    // Any id, user or header value among the comma- or semicolon-separated Privacy entries hides
    // the caller.
    for (const QByteArray& values : splitOutside(privacy, ','))
        for (const QByteArray& value : splitOutside(values, ';')) {
            const QByteArray v = value.trimmed().toLower();
            if (v == "id" || v == "user" || v == "header")
                return true;
        }
    return false;
}

/** The caller one header tells of; nothing when it carries no usable address. */
struct Identity
{
    bool found = false;
    bool withheld = false;
    QString number;
    QString name;
    QByteArray user;
};

Identity identityOf(const Address& address)
{
    Identity identity;
    const UriUser user = userOf(address.uri);
    // Found when the URI has a user or a host. An anonymous user is withheld with its display name
    // kept; callerOf() clears that name when it applies the privacy.
    if (user.user.isEmpty() && user.host.isEmpty())
        return identity;
    identity.found = true;
    identity.user = user.user;
    identity.name = textOf(address.display, SipIdentity::MaxNameLength);
    if (isAnonymous(user)) {
        identity.withheld = true;
        return identity;
    }
    identity.number = numberOf(user.user);
    // A user that is a name ("alice") names the caller when nothing else does.
    if (identity.number.isEmpty() && identity.name.isEmpty())
        identity.name = textOf(user.user, SipIdentity::MaxNameLength);
    return identity;
}

/** P-Asserted-Identity may assert a sip: and a tel: URI; the first with a number wins. */
Identity assertedOf(const QByteArray& header)
{
    // The first found identity is kept until one with a number comes, which inherits the earlier
    // name when it has none. E.g. "Ann" <sip:ann@x>, <tel:+4930> gives number +4930 and name Ann.
    Identity best;
    for (const QByteArray& value : splitOutside(header, ',')) {
        const Identity identity = identityOf(addressOf(value));
        if (!identity.found)
            continue;
        if (!best.found || (best.number.isEmpty() && !identity.number.isEmpty())) {
            const QString name = best.name;
            best = identity;
            if (best.name.isEmpty())
                best.name = name;
        }
    }
    return best;
}

Identity remotePartyOf(const QByteArray& header)
{
    // Entries with a party other than calling are skipped, and the first usable one wins. Privacy
    // full or uri withholds the caller; full or name drops the name.
    for (const QByteArray& value : splitOutside(header, ',')) {
        const Address address = addressOf(value);
        const QByteArray party = parameter(address.params, "party").toLower();
        if (!party.isEmpty() && party != "calling")
            continue;
        Identity identity = identityOf(address);
        if (!identity.found)
            continue;
        const QByteArray privacy = parameter(address.params, "privacy").toLower();
        if (privacy == "full" || privacy == "uri")
            identity.withheld = true;
        if (privacy == "full" || privacy == "name")
            identity.name.clear();
        return identity;
    }
    return {};
}

QString calledOf(const QByteArray& uri)
{
    // Falls back to the user part as text when it is no number.
    const QByteArray user = userOf(uri).user;
    const QString number = numberOf(user);
    return number.isEmpty() ? textOf(user, SipIdentity::MaxNumberLength) : number;
}

} // namespace

namespace SipIdentity {

Caller callerOf(const Headers& headers)
{
    // Only From's first value is looked at.
    const Identity from = identityOf(addressOf(splitOutside(headers.from, ',').value(0)));
    Identity identity = assertedOf(headers.pAssertedIdentity);
    if (!identity.found)
        identity = remotePartyOf(headers.remotePartyId);
    // An asserted identity often comes without a name while From has one for the same
    // number.
    if (identity.found && identity.name.isEmpty() && !from.withheld &&
        from.number == identity.number)
        identity.name = from.name;
    if (!identity.found)
        identity = from;

    Caller caller;
    // A Privacy header withholds the caller whatever the identity headers say.
    caller.withheld = identity.withheld || privacyHides(headers.privacy);
    if (!caller.withheld) {
        caller.number = identity.number;
        caller.name = identity.name;
    }
    // The To header names the called party; the request URI is used only when To gives nothing.
    caller.called = calledOf(addressOf(headers.to).uri);
    if (caller.called.isEmpty())
        caller.called = calledOf(headers.requestUri.trimmed());
    return caller;
}

bool answeredElsewhere(const QByteArray& reason)
{
    // Only values whose protocol is SIP are looked at; one with cause=200 means the call was
    // answered elsewhere.
    for (const QByteArray& value : splitOutside(reason, ',')) {
        const qsizetype semicolon = value.indexOf(';');
        if (semicolon < 0 || value.left(semicolon).trimmed().toUpper() != "SIP")
            continue;
        if (parameter(value.mid(semicolon), "cause") == "200")
            return true;
    }
    return false;
}

} // namespace SipIdentity
