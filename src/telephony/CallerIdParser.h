#pragma once
/**
 * Turns the byte stream of a caller-ID modem into reports: result codes, rings and
 * caller-ID data in the formatted ("NMBR = ..."), unformatted hex (MDMF/SDMF) and GSM
 * ("+CLIP:") forms. It holds no I/O and no timers, so every format can be tested and
 * fuzzed on its own. Memory is bounded: a line longer than MaxLineLength is dropped up
 * to its end. Texts keep what was sent: a field that is not UTF-8 is read as Latin-1.
 */
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

class CallerIdParser
{
public:
    enum Flag
    {
        FlagWithheld = 1,
        FlagName = 4,
        FlagNumber = 8,
    };

    struct Report
    {
        enum Kind
        {
            /** "OK", or a voice modem's answer "VCON". */
            Ok,
            Error,
            Ring,
            NoCarrier,
            /** A data modem went online after answering or dialling: "CONNECT ...". */
            Connect,
            CallerId
        };
        Kind kind = Ok;
        QString number;
        QString name;
        int flags = 0;
        /**
         * The modem sends this report again with every ring of one call (GSM "+CLIP:"),
         * so a repeat says nothing new; other forms come once per call.
         */
        bool repeatsWithRing = false;
        /**
         * The report holds all the modem will tell of this caller: an MDMF or SDMF
         * message, a "+CLIP:" line with its name field. A formatted block ("NMBR = ...",
         * "NAME = ...") tells one field per line, so each of its reports is a part.
         */
        bool complete = false;
        bool operator==(const Report&) const = default;
    };

    static constexpr int MaxLineLength = 512;

    /** Splits bytes into lines (CR or LF ends one) and returns the reports they carry. */
    QList<Report> feed(const QByteArray& bytes);
    /** Forgets a partial line (after the device was reopened). */
    void reset();

    /** The report one complete line carries; nothing for noise, echo and data we do not use. */
    static std::optional<Report> parseLine(const QByteArray& line);

    /**
     * A number or name field as text: UTF-8 when it is valid UTF-8, else Latin-1; control
     * characters dropped, trimmed. Other caller-ID sources decode their fields alike.
     */
    static QString fieldText(const QByteArray& raw);

private:
    QByteArray m_buffer;
    bool m_discarding = false;
};
