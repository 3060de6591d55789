#pragma once
/**
 * What a person is told of a line that cannot be opened, in their language: the reason
 * the name alone gives (no such device, not a device, no access), else the telephony
 * control's own reason as a sentence.
 *
 *     LineMessages::problem("/dev/ttyUSB9");   // "This line cannot be opened. ..."
 *     LineMessages::notOpened(line, error);     // "The line X is not available. ..."
 */
#include <QString>

namespace LineMessages {

/** Why the name alone cannot be opened, for the preferences; empty when nothing speaks against it.
 */
QString problem(const QString& lineName);
/**
 * The notice of a line that did not open: which line and why (error, the telephony
 * control's reason, where the language table has no better one).
 */
QString notOpened(const QString& line, const QString& error);

} // namespace LineMessages
