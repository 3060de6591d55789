/*
 * Reads each web page setting from the settings store into a TWebSettings, putting the default in
 * place of any count below one and capping the header timeout at MaxHeaderTimeoutSeconds.
 * IsLoopback tests an IPv4-mapped IPv6 address by its IPv4 form.
 */
#include "web/TWebSettings.h"

#include "settings/Settings.h"

TWebSettings TWebSettings::Read()
{
    TWebSettings s;
    const TPortSetting port = Settings::port(Setting::WebPort);
    s.PortText = port.text;
    // Port holds the stored port when valid, 0 when the setting is off, and -1 for any other text,
    // which PortText still holds.
    s.Port = port.isValid() ? port.port : port.off ? 0 : -1;
    s.Address = Settings::text(Setting::WebAddress).trimmed();
    s.PasswordDigest = Settings::text(Setting::WebPassword);
    s.Certificate = Settings::text(Setting::WebCertificate);
    s.Key = Settings::text(Setting::WebKey);
    s.RequestLimit = Settings::number(Setting::WebRequestLimit);
    if (s.RequestLimit < 1)
        s.RequestLimit = DefaultRequestLimit;
    s.ConnectionsPerAddress = Settings::number(Setting::WebConnectionsPerAddress);
    if (s.ConnectionsPerAddress < 1)
        s.ConnectionsPerAddress = DefaultConnectionsPerAddress;
    s.HeaderTimeoutSeconds = Settings::number(Setting::WebHeaderTimeout);
    if (s.HeaderTimeoutSeconds < 1)
        s.HeaderTimeoutSeconds = DefaultHeaderTimeoutSeconds;
    // A stored 7200 becomes 3600.
    s.HeaderTimeoutSeconds = qMin(s.HeaderTimeoutSeconds, MaxHeaderTimeoutSeconds);
    s.AllowedClients = Settings::text(Setting::AllowedClients);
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
