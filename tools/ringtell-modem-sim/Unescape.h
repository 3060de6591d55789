#pragma once
/** What the simulators' `send` command writes: its text with escapes decoded. */
#include <QByteArray>

/** Decodes \r, \n, \t, \\ and \xHH so that `send` can write any byte. */
inline QByteArray unescape(const QByteArray& text)
{
    QByteArray out;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char n = text[++i];
        if (n == 'r')
            out += '\r';
        else if (n == 'n')
            out += '\n';
        else if (n == 't')
            out += '\t';
        else if (n == 'x' && i + 2 < text.size()) {
            bool ok = false;
            const int v = text.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(v);
                i += 2;
            } else {
                out += n;
            }
        } else
            out += n;
    }
    return out;
}
