/*
 * Keeps a UTF-8 copy so the pointer from what() lives as long as the exception.
 */
#include "telephony/ETapiError.h"

ETapiError::ETapiError(const QString& message) : m_message(message), m_utf8(message.toUtf8()) {}

const char* ETapiError::what() const noexcept
{
    return m_utf8.constData();
}
