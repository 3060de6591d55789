#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

/** One telephone number of a contact as its file gives it. */
struct TContactNumber
{
    QString number; // as written in the file ("+49 (30) 123-45", "tel:+1-555-...")
    QString type;   // what it is for, in the program's words: "", "mobile", "work", "fax", ...
    bool preferred = false;
};

/** One contact read from a contacts file, before its numbers are put in the line's form. */
struct TContact
{
    QString name;
    QList<TContactNumber> numbers;
    /** The picture's bytes (JPEG, PNG, ...) as the file holds them; empty when it has none. */
    QByteArray photo;
    /** Why a picture the file gives was left out (too large, only a link); empty when not. */
    QString photoProblem;
    /** The card's UID (vCard only): what keeps a contact the same one when its name changes. */
    QString uid;
    /** Where the contact starts in its file: a line number from 1. */
    qint64 line = 0;
};
