#pragma once
/**
 * The web page's password as the settings keep it: never the password itself, only a
 * salted PBKDF2-SHA256 digest "pbkdf2-sha256$ITERATIONS$SALT$DIGEST" (salt and digest in
 * base64). A stolen settings file then gives no password, and two boxes with the same
 * password store different texts.
 */
#include <QString>

namespace TWebPassword {

/** Iterations for new digests: about a tenth of a second on a small board. */
constexpr int Iterations = 100000;

/** A fresh digest of password with a random salt. */
QString Digest(const QString& password, int iterations = Iterations);

/**
 * Whether password matches stored, compared in constant time. A stored text that is no
 * digest of this form (empty, mistyped by hand, a plain password) matches nothing.
 */
bool Matches(const QString& stored, const QString& password);

/** Whether stored has the form of a digest Matches can check. */
bool IsDigest(const QString& stored);

} // namespace TWebPassword
