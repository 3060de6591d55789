#pragma once
/**
 * Who calls on a SIP line, read from the header values of the INVITE: the asserted
 * identity a provider or PBX vouches for (P-Asserted-Identity), else the older
 * Remote-Party-ID, else what the caller wrote in From. A caller is withheld when its URI
 * is anonymous ("sip:anonymous@anonymous.invalid") or a Privacy value hides it ("id",
 * "user", "header"; Remote-Party-ID's own "privacy=full|uri"). The number called, the
 * line label of the call, is the user part of To, else of the Request-URI.
 *
 * Pure functions over the header texts, tested and fuzzed on their own: the SIP stack
 * parses the message, this reads the identity in it. Any input gives a result; texts are
 * cut to bounded lengths and control characters dropped.
 */
#include <QByteArray>
#include <QString>

namespace SipIdentity {

/** The header values of one INVITE, as received (empty when absent). */
struct Headers
{
    QByteArray pAssertedIdentity;
    QByteArray remotePartyId;
    QByteArray from;
    QByteArray privacy;
    QByteArray to;
    QByteArray requestUri;
};

struct Caller
{
    /** Digits as dialled ("+4930123456", "0301234", "**611"); empty when withheld or none. */
    QString number;
    /** The display name; empty when none was sent or the caller is withheld. */
    QString name;
    bool withheld = false;
    /** The number called (the line label); empty when the URIs carry none. */
    QString called;
    bool operator==(const Caller&) const = default;
};

static constexpr int MaxNumberLength = 40;
static constexpr int MaxNameLength = 60;

Caller callerOf(const Headers& headers);

/**
 * True when a CANCEL's Reason header says the call was answered by another device
 * ("SIP;cause=200;text=\"Call completed elsewhere\""), false for any other reason or none.
 */
bool answeredElsewhere(const QByteArray& reason);

} // namespace SipIdentity
