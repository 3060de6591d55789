#pragma once
/**
 * ringtell-service --set-web-password: asks for the web page's password (twice, without
 * echo, on a terminal; one line from standard input otherwise, for scripts) and stores
 * its salted digest as WebPassword. The password itself is neither stored, shown nor
 * logged. Returns the exit code.
 */
int SetWebPassword();
