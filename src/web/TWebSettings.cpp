#include "web/TWebSettings.h"

#include "settings/Settings.h"

TWebSettings TWebSettings::Read()
{
    TWebSettings s;
    s.PortText = ReadSetting(QStringLiteral("WebPort"), QStringLiteral("0")).trimmed();
    bool ok = false;
    const int port = s.PortText.toInt(&ok);
    s.Port = ok && port >= 0 && port <= 65535 ? port : -1;
    s.Address = ReadSetting(QStringLiteral("WebAddress"), s.Address).trimmed();
    s.PasswordDigest = ReadSetting(QStringLiteral("WebPassword"), QString());
    s.Certificate = ReadSetting(QStringLiteral("WebCertificate"), QString());
    s.Key = ReadSetting(QStringLiteral("WebKey"), QString());
    s.RequestLimit = ReadIntSetting(QStringLiteral("WebRequestLimit"), DefaultRequestLimit);
    if (s.RequestLimit < 1)
        s.RequestLimit = DefaultRequestLimit;
    s.AllowedClients = ReadSetting(QStringLiteral("AllowedClients"), QString());
    return s;
}

bool IsLoopback(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4).isLoopback();
    return address.isLoopback();
}
