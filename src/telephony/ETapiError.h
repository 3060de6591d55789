#pragma once
#include <QByteArray>
#include <QString>
#include <exception>

/** An operation of the telephony control failed; the message says what went wrong. */
class ETapiError : public std::exception
{
public:
    explicit ETapiError(const QString& message);
    const QString& message() const { return m_message; }
    const char* what() const noexcept override;

private:
    QString m_message;
    QByteArray m_utf8;
};
