/*
 * Stores and checks web passwords as PBKDF2-SHA256 strings with four fields separated by "$":
 * scheme, iteration count, Base64 salt and Base64 32-byte digest. Digest builds a string with a
 * fresh 16-byte random salt. split parses and bounds a stored string, and both IsDigest and
 * Matches rely on it. Matches derives the password again with the stored salt and count.
 */
#include "web/TWebPassword.h"

#include "web/RandomBytes.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QStringList>

namespace {

const QString scheme = QStringLiteral("pbkdf2-sha256");
constexpr int SaltBytes = 16;
constexpr int DigestBytes = 32;
/** More would let a hand-edited setting stall every login. */
constexpr int MaxIterations = 10000000;

QByteArray derive(const QString& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, DigestBytes);
}

struct Parts
{
    int iterations = 0;
    QByteArray salt;
    QByteArray digest;
};

bool split(const QString& stored, Parts& parts)
{
    // Surrounding whitespace is ignored. Anything other than exactly four fields starting with
    // this scheme is not a digest.
    const QStringList fields = stored.trimmed().split(QLatin1Char('$'));
    if (fields.size() != 4 || fields.at(0) != scheme)
        return false;
    bool ok = false;
    parts.iterations = fields.at(1).toInt(&ok);
    if (!ok || parts.iterations < 1 || parts.iterations > MaxIterations)
        return false;
    const auto salt = QByteArray::fromBase64Encoding(fields.at(2).toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    const auto digest = QByteArray::fromBase64Encoding(fields.at(3).toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    // A Base64 error, an empty salt, or a digest that is not 32 bytes rejects the string. This
    // also lets Matches index both digests up to DigestBytes.
    if (!salt || !digest || salt.decoded.isEmpty() || digest.decoded.size() != DigestBytes)
        return false;
    parts.salt = salt.decoded;
    parts.digest = digest.decoded;
    return true;
}

} // namespace

namespace TWebPassword {

// The iteration count is written as given. The range 1 to MaxIterations is enforced only by split,
// when the string is read back.
QString Digest(const QString& password, int iterations)
{
    const QByteArray salt = RandomBytes(SaltBytes);
    return scheme + QLatin1Char('$') + QString::number(iterations) + QLatin1Char('$') +
           QString::fromLatin1(salt.toBase64()) + QLatin1Char('$') +
           QString::fromLatin1(derive(password, salt, iterations).toBase64());
}

bool IsDigest(const QString& stored)
{
    Parts parts;
    return split(stored, parts);
}

bool Matches(const QString& stored, const QString& password)
{
    Parts parts;
    if (!split(stored, parts))
        return false;
    const QByteArray given = derive(password, parts.salt, parts.iterations);
    // Every byte's difference is ORed in, so the loop always runs all 32 bytes, wherever the first
    // mismatch lies.
    unsigned char difference = 0;
    for (int i = 0; i < DigestBytes; ++i)
        difference |= static_cast<unsigned char>(given.at(i) ^ parts.digest.at(i));
    return difference == 0;
}

} // namespace TWebPassword
