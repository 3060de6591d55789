/*
 * Serves the web page's caller-list requests by turning query items and JSON bodies into calls on
 * the caller book and the book's results into WebReply objects. Each handler catches the book's
 * EIniDBException and turns it into {"error": text} with a status chosen by statusOf. Typed
 * numbers pass through the import's normalisation before add or update stores them. Picture
 * requests check that the caller exists first, then read or replace the bitmap file the book names
 * for that caller. Reading falls back to a default bitmap.
 */
#include "web/WebCallerApi.h"

#include "common/Rt_common.h"
#include "contacts/ImportNumber.h"
#include "language/Clanguage.h"
#include "store/CallRules.h"
#include "store/CallerBook.h"
#include "store/EIniDBException.h"
#include "store/TIniDatabase.h"
#include "web/TBmpPicture.h"
#include "web/WebBlockApi.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QSaveFile>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The status depends on the exception's dynamic type. A missing record gives 404. An existing
// record or a full database gives 409. A key, text or data the database refuses gives 400. Any
// other subclass gives 500.
int statusOf(const EIniDBException& e)
{
    if (dynamic_cast<const ERecordNotFound*>(&e))
        return 404;
    if (dynamic_cast<const ERecordExists*>(&e) || dynamic_cast<const EDatabaseFull*>(&e))
        return 409;
    if (dynamic_cast<const EKeyTooLong*>(&e) || dynamic_cast<const EBadText*>(&e) ||
        dynamic_cast<const EDataTooLarge*>(&e))
        return 400;
    return 500;
}

// Every handler in this file uses this, not only list; the text sent is the exception's own
// message.
WebReply listError(const EIniDBException& e)
{
    return WebReply::error(statusOf(e), e.message());
}

// picture() also gives this 404 when the file is too large or cannot be opened, so the page cannot
// tell those cases from an unknown caller.
WebReply noSuchCaller()
{
    return WebReply::error(404, LanguageText(QStringLiteral("msgWebNoSuchCaller")));
}

/**
 * The number as the list stores it (the import's rule, so that the caller is found when
 * they call); false with the answer to give when the rule refuses it.
 */
bool storedNumber(const QString& typed, QString& number, WebReply& refusal)
{
    const TImportedNumber n = NormalizeTypedNumber(typed, TNumberRule::FromSettings());
    // Any problem other than None refuses the number, and NumberRefusal builds the text from the
    // typed string and the problem.
    if (n.problem != TImportedNumber::None) {
        refusal = WebReply::error(400, NumberRefusal(typed, n.problem));
        return false;
    }
    number = n.number;
    return true;
}

// Only name and number; list() adds picture and blocked to this object itself.
QJsonObject callerJson(const TCallerRecord& record)
{
    return {{QStringLiteral("name"), record.CallerName},
            {QStringLiteral("number"), record.CallerID}};
}

} // namespace

// toPercentEncoding also encodes '/', so the name "a/b" becomes "/api/callers/a%2Fb/picture". It
// stays one path segment and fits the single "*" of the picture route.
QString WebCallerApi::PictureUrl(const QString& name)
{
    return QStringLiteral("/api/callers/") + QString::fromLatin1(QUrl::toPercentEncoding(name)) +
           QStringLiteral("/picture");
}

WebReply WebCallerApi::list(const QHttpServerRequest& request)
{
    const QUrlQuery query = request.query();
    QJsonArray list;
    try {
        QList<TCallerRecord> records;
        // A number item wins over q. Its decoded value goes to FindAllByNumber as it was given,
        // without the normalisation add and update apply.
        if (query.hasQueryItem(QStringLiteral("number"))) {
            records = m_callers.FindAllByNumber(
                query.queryItemValue(QStringLiteral("number"), QUrl::FullyDecoded));
        } else {
            // q is trimmed, and an empty or absent q keeps every caller. For example, q=" ann "
            // keeps "Joanne" because the test ignores case. A q of digits also matches callers by
            // number.
            const QString filter =
                query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
            for (const TCallerRecord& record : m_callers.All()) {
                if (filter.isEmpty() || record.CallerName.contains(filter, Qt::CaseInsensitive) ||
                    record.CallerID.contains(filter, Qt::CaseInsensitive))
                    records.append(record);
            }
        }
        // std::as_const keeps the range-for from detaching the list.
        for (const TCallerRecord& record : std::as_const(records)) {
            const QString picture = m_callers.PictureFile(record.CallerName);
            QJsonObject caller = callerJson(record);
            // This is true only when the book names a file and that file exists. The size limit
            // that picture() applies is not checked here.
            caller.insert(QStringLiteral("picture"), !picture.isEmpty() && QFile::exists(picture));
            caller.insert(QStringLiteral("blocked"),
                          WebBlockApi::blockedOf(m_rules, record.CallerID));
            list.append(caller);
        }
        // skipped counts the record keys the store could not read; those callers are absent from
        // the list.
        return WebReply::json(
            {{QStringLiteral("callers"), list},
             {QStringLiteral("skipped"), int(m_callers.Records().GetUnreadableKeys().size())}});
    } catch (const EIniDBException& e) {
        return listError(e);
    }
}

WebReply WebCallerApi::add(const QHttpServerRequest& request)
{
    // A body that is not JSON, or JSON that is not an object, is answered 400.
    const QJsonDocument doc = QJsonDocument::fromJson(request.body());
    if (!doc.isObject())
        return WebReply::error(400, LanguageText(QStringLiteral("msgWebBadRequest")));
    // A missing or non-string name becomes an empty string; whether Add accepts it is the book's
    // rule, reported through its exception.
    const QString name = doc.object().value(QStringLiteral("name")).toString();
    QString number;
    WebReply refusal;
    // A missing number reaches storedNumber as an empty string, and the import rule decides
    // whether to refuse it.
    if (!storedNumber(doc.object().value(QStringLiteral("number")).toString(), number, refusal))
        return refusal;
    try {
        // The answer is 201 with the record Add returned, so the page sees the number in its
        // stored form rather than as typed.
        return WebReply::json(callerJson(m_callers.Add(name, number)), 201);
    } catch (const EIniDBException& e) {
        return listError(e);
    }
}

WebReply WebCallerApi::update(const QString& name, const QHttpServerRequest& request)
{
    const QJsonDocument doc = QJsonDocument::fromJson(request.body());
    // Unlike add, update requires number to be a JSON string; any other type is refused here
    // before normalisation.
    if (!doc.isObject() || !doc.object().value(QStringLiteral("number")).isString())
        return WebReply::error(400, LanguageText(QStringLiteral("msgWebBadRequest")));
    QString number;
    WebReply refusal;
    if (!storedNumber(doc.object().value(QStringLiteral("number")).toString(), number, refusal))
        return refusal;
    try {
        return WebReply::json(callerJson(m_callers.Update(name, number)));
    } catch (const EIniDBException& e) {
        return listError(e);
    }
}

WebReply WebCallerApi::remove(const QString& name)
{
    try {
        // false means no caller of that name. The 404 carries the database's own not-found text,
        // not msgWebNoSuchCaller.
        if (!m_callers.Remove(name))
            return WebReply::error(404, IniDBErrorMessage(IDB_RECORD_NOT_FOUND));
        return WebReply::noContent();
    } catch (const EIniDBException& e) {
        return listError(e);
    }
}

WebReply WebCallerApi::picture(const QString& name)
{
    QString file;
    // An empty name skips the lookup and goes straight to the default picture.
    if (!name.isEmpty()) {
        try {
            // An unknown, non-empty name gets 404, not the default; only known callers and the
            // empty name fall back.
            if (!m_callers.Contains(name))
                return noSuchCaller();
            file = m_callers.CallerPictureFile(name);
        } catch (const EIniDBException& e) {
            return listError(e);
        }
    }
    // Callers without a picture of their own are shown with the default one.
    if (file.isEmpty() || !QFileInfo(file).isFile())
        file = DataFilePath(QStringLiteral("Default.bmp"));
    QFile picture(file);
    // A file larger than MaxPictureBytes, or one that cannot be opened, gets the same 404 as an
    // unknown caller. The size check also keeps readAll bounded.
    if (picture.size() > MaxPictureBytes || !picture.open(QIODevice::ReadOnly))
        return noSuchCaller();
    // The status stays at the default 200, and the JSON content type is replaced by image/bmp.
    WebReply r;
    r.contentType = QByteArrayLiteral("image/bmp");
    r.body = picture.readAll();
    return r;
}

WebReply WebCallerApi::setPicture(const QString& name, const QHttpServerRequest& request)
{
    QString file;
    try {
        // The empty name gets no special case here; Contains alone decides whether the caller
        // exists.
        if (!m_callers.Contains(name))
            return noSuchCaller();
        file = m_callers.CallerPictureFile(name);
    } catch (const EIniDBException& e) {
        return listError(e);
    }
    // The name is the picture's file name: one that is no plain file name gets none.
    if (file.isEmpty())
        return WebReply::error(400, LanguageText(QStringLiteral("msgInvalidCallerName")));
    QByteArray bitmap;
    QString why;
    // Reencode turns the uploaded bytes into a new bitmap. On refusal, its reason is appended to
    // the translated message and answered 415.
    if (!TBmpPicture::Reencode(request.body(), bitmap, why))
        return WebReply::error(415, LanguageText(QStringLiteral("msgWebBadPicture")) + why);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so any failure
    // below leaves the old picture in place.
    QSaveFile out(file);
    // Steps run in order, stopping at the first failure. A short write counts as a failure, and
    // each failure is logged and answered 500 with the path.
    if (!out.open(QIODevice::WriteOnly) || out.write(bitmap) != bitmap.size() || !out.commit()) {
        WriteLog(LogPriority::Error, QStringLiteral("Cannot write picture ") + file);
        return WebReply::error(500, QStringLiteral("Cannot write picture ") + file);
    }
    return WebReply::noContent();
}
