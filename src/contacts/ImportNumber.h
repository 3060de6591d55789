#pragma once
#include <QString>

/**
 * How the line reports numbers, from the settings "CountryCode" and "AreaCode". Without
 * them a number given as +CC... is stored as 00CC..., the international form. With
 * CountryCode, a number of that country is stored in the national form a line reports:
 * "0" and the rest (no "0" for country code 1, where lines report ten digits). With
 * AreaCode (as dialled within the country, "030"), a number of that area is stored
 * without it, as a line reports a local call.
 */
struct TNumberRule
{
    QString countryCode; // digits, no leading zeros; empty when not set
    QString areaCode;    // digits; empty when not set

    /** The rule of the stored settings. */
    static TNumberRule FromSettings();
    /** The rule of the two setting texts; everything but digits in them is ignored. */
    static TNumberRule FromTexts(const QString& countryCode, const QString& areaCode);
};

struct TImportedNumber
{
    enum Problem
    {
        None,
        Empty,         // no digits
        BadCharacters, // letters or signs a line never reports
        TooLong,       // longer than a stored number may be
    };
    QString number; // the stored form; when TooLong the number that was too long
    Problem problem = None;
};

/**
 * A number from a contacts file in the form the line reports it: digits only (spaces,
 * dashes, dots, slashes and brackets dropped), a leading "+" as the rule says, and a number
 * of exactly ten digits written AAA-BBB-CCCC as the call handler shows and matches it.
 */
TImportedNumber NormalizeImportedNumber(const QString& text, const TNumberRule& rule);

/**
 * A number typed for a caller (ringtell-callers add and update, the web page), stored by
 * the import's rule so that the caller is found when they call, however the number was
 * written. A text of letters only ("BLOCKED", "NO DATA": what a withheld call and a call
 * without data show) stays as typed, so that those calls can have a caller too.
 */
TImportedNumber NormalizeTypedNumber(const QString& text, const TNumberRule& rule);

/** Why typed was refused as a number, in the current language, naming it. */
QString NumberRefusal(const QString& typed, TImportedNumber::Problem problem);
