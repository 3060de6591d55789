#pragma once
/**
 * The call line that a server sends to its clients for every call it handles, and how a
 * client takes it apart:
 *
 *     "CALLERID:" number ";" name CR LF
 */
#include "common/TCall.h"

#include <QByteArray>
#include <QString>

/** The greeting every new connection gets first. */
inline constexpr char IpcGreeting[] = "Corvane IPC ready\r\n";

/**
 * Builds the call line, UTF-8 encoded. CR, LF and NUL are dropped from both fields: a name
 * taken from a web directory must not be able to end the line early and smuggle a second,
 * forged call line to every client.
 */
QByteArray BuildCallLine(const QString& number, const QString& name);

/**
 * Takes one received line apart (the text before its LF; a CR before the LF is still part of
 * it). Returns false unless the text before the first ":" is exactly "CALLERID", which also
 * turns away the greeting and a tag in any other case. Otherwise number is the text between
 * the first ":" and the next ";" (to the end of the line when there is no ";"), and name the
 * text after the first ";" up to the next CR (the whole line without its CR when there is no
 * ";").
 */
bool ParseCallLine(const QString& line, QString* number, QString* name);

/**
 * The call a received line stands for. The server sends the texts it shows, so their
 * meaning is read back here, once: "BLOCKED" is a withheld number, "NO DATA" no number
 * (or no name), and a number written AAA-BBB-CCCC was reported as its ten digits.
 */
TCall CallOfLine(const QString& number, const QString& name);
