#include "settings/Settings.h"

#include "store/ProfileFile.h"
#include "store/TProfileBatch.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <climits>
#include <type_traits>

namespace {

const QString section = QStringLiteral("Settings");

std::function<void(const QString&, const QString&)>& writeObserver()
{
    static std::function<void(const QString&, const QString&)> observer;
    return observer;
}

/**
 * The profile layer trims values, as the Windows functions do, and a settings value loses
 * one pair of enclosing double quotes as it did there. A value that starts or ends with a
 * blank, or that is itself in quotes, is stored in quotes so it comes back as it was.
 */
QString quoted(const QString& value)
{
    const bool blankEdge = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    const bool inQuotes =
        value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'));
    return blankEdge || inQuotes ? QLatin1Char('"') + value + QLatin1Char('"') : value;
}

QString unquoted(const QString& stored)
{
    if (stored.size() >= 2 && stored.startsWith(QLatin1Char('"')) &&
        stored.endsWith(QLatin1Char('"')))
        return stored.mid(1, stored.size() - 2);
    return stored;
}

/** One row of the table. */
struct SettingRow
{
    Setting id;
    const char* name;
    const char* defaultValue;
    int capacity; // characters kept of its text; 0: kept whole
    SettingKind kind;
    /** Reads the setting into the record's field; null when the record has none. */
    void (*load)(TAppSettings&, Setting);
    /** The field's value as it is written. */
    QString (*get)(const TAppSettings&);
};

constexpr SettingRow row(Setting id, const char* name, const char* def, SettingKind kind,
                         int capacity = 0)
{
    return {id, name, def, capacity, kind, nullptr, nullptr};
}

/** A text field of the record; the row's capacity is the field's. */
template <auto Member>
constexpr SettingRow textField(Setting id, const char* name, const char* def,
                               SettingKind kind = SettingKind::Text)
{
    using Field = std::remove_cvref_t<decltype(std::declval<TAppSettings&>().*Member)>;
    return {id,
            name,
            def,
            Field::capacity,
            kind,
            [](TAppSettings& s, Setting setting) { s.*Member = Settings::text(setting); },
            [](const TAppSettings& s) {
                return (s.*Member).text();
            }};
}

template <auto Member>
constexpr SettingRow numberField(Setting id, const char* name, const char* def)
{
    return {id,
            name,
            def,
            0,
            SettingKind::Number,
            [](TAppSettings& s, Setting setting) { s.*Member = Settings::number(setting); },
            [](const TAppSettings& s) {
                return QString::number(s.*Member);
            }};
}

/** A Port the record holds as a number: 0 when off, InvalidPort when its text is none. */
template <auto Member>
constexpr SettingRow portNumberField(Setting id, const char* name, const char* def)
{
    return {
        id,
        name,
        def,
        0,
        SettingKind::Port,
        [](TAppSettings& s, Setting setting) {
            const TPortSetting port = Settings::port(setting);
            s.*Member = port.isValid() ? int(port.port) : port.off ? 0 : TAppSettings::InvalidPort;
        },
        [](const TAppSettings& s) {
            return QString::number(s.*Member);
        }};
}

using K = SettingKind;

/**
 * Every stored setting. The names are those in the file since the first version and
 * must not change; the defaults are what a missing or empty value reads as.
 */
constexpr SettingRow settingRows[] = {
    numberField<&TAppSettings::Mode>(Setting::Mode, "Mode", "0"),
    textField<&TAppSettings::Modem>(Setting::Modem, "Modem", ""),
    textField<&TAppSettings::ServerPort>(Setting::ServerPort, "ServerPort", "50134", K::Port),
    textField<&TAppSettings::Directory>(Setting::Directory, "Directory", "(NONE)"),
    textField<&TAppSettings::VFCallerName>(Setting::VFCallerName, "VFCallerName", ""),
    textField<&TAppSettings::VFCallerNumber>(Setting::VFCallerNumber, "VFCallerNumber", ""),
    numberField<&TAppSettings::SpeakCallerInfo>(Setting::SpeakCallerInfo, "SpeakCallerInfo", "0"),
    numberField<&TAppSettings::Notify>(Setting::Notify, "Notify", "1"),
    numberField<&TAppSettings::Language>(Setting::Language, "Language", "1"),
    portNumberField<&TAppSettings::NCIDPort>(Setting::NCIDPort, "NCIDPort", "0"),
    textField<&TAppSettings::MQTTHost>(Setting::MQTTHost, "MQTTHost", ""),
    portNumberField<&TAppSettings::MQTTPort>(Setting::MQTTPort, "MQTTPort", "1883"),
    textField<&TAppSettings::MQTTTopic>(Setting::MQTTTopic, "MQTTTopic", "ringtell"),
    textField<&TAppSettings::MQTTUser>(Setting::MQTTUser, "MQTTUser", ""),
    textField<&TAppSettings::MQTTPassword>(Setting::MQTTPassword, "MQTTPassword", ""),
    numberField<&TAppSettings::MQTTTLS>(Setting::MQTTTLS, "MQTTTLS", "0"),
    row(Setting::WebPort, "WebPort", "0", K::Port),
    row(Setting::WebAddress, "WebAddress", "127.0.0.1", K::Text),
    row(Setting::WebPassword, "WebPassword", "", K::Text),
    row(Setting::WebCertificate, "WebCertificate", "", K::Text),
    row(Setting::WebKey, "WebKey", "", K::Text),
    row(Setting::WebRequestLimit, "WebRequestLimit", "600", K::Number),
    row(Setting::WebConnectionsPerAddress, "WebConnectionsPerAddress", "32", K::Number),
    row(Setting::WebHeaderTimeout, "WebHeaderTimeout", "10", K::Number),
    row(Setting::AllowedClients, "AllowedClients", "", K::Text),
    row(Setting::UpdateURL, "UpdateURL", "", K::Text),
    row(Setting::UpdateAccessCode, "UpdateAccessCode", "", K::Text),
    row(Setting::UpdateFTPHost, "UpdateFTPHost", "", K::Text),
    row(Setting::CountryCode, "CountryCode", "", K::Text),
    row(Setting::AreaCode, "AreaCode", "", K::Text),
    row(Setting::LineLabel, "LineLabel", "", K::Text),
    row(Setting::NCIDCallLog, "NCIDCallLog", "200", K::Number),
    row(Setting::MQTTDiscoveryPrefix, "MQTTDiscoveryPrefix", "homeassistant", K::Text),
    row(Setting::CurrentDDESetting, "CurrentDDESetting", "0", K::Number),
};

constexpr int settingCount = int(std::size(settingRows));
static_assert(settingCount == int(Setting::CurrentDDESetting) + 1);
static_assert(
    [] {
        for (int i = 0; i < settingCount; ++i)
            if (settingRows[i].id != Setting(i))
                return false;
        return true;
    }(),
    "the rows follow the order of the Setting values");
static_assert(settingCount <= 64, "TAppSettings keeps one bit per setting in a quint64");

const SettingRow& rowOf(Setting id)
{
    return settingRows[static_cast<int>(id)];
}

quint64 bitOf(Setting id)
{
    return quint64(1) << static_cast<unsigned>(id);
}

/** Makes the folder of the settings file; false when the file cannot be written there. */
bool prepareFolder(const QString& path)
{
    const QFileInfo file(path);
    return QDir().mkpath(file.absolutePath());
}

} // namespace

void SetSettingsWriteObserver(
    std::function<void(const QString& name, const QString& value)> observer)
{
    writeObserver() = std::move(observer);
}

QString SettingsFilePath()
{
    const QString path = qEnvironmentVariable("RINGTELL_SETTINGS");
    if (!path.isEmpty())
        return path;
    return QSettings(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Vel Consulting"),
                     QStringLiteral("Ringtell"))
        .fileName();
}

QString ReadSetting(const QString& name, const QString& def)
{
    const QString text =
        unquoted(GetPrivateProfileString(section, name, QString(), INT_MAX, SettingsFilePath()));
    return text.isEmpty() ? def : text;
}

void WriteSetting(const QString& name, const QString& value)
{
    if (writeObserver())
        writeObserver()(name, value);
    const QString path = SettingsFilePath();
    if (prepareFolder(path))
        WritePrivateProfileString(section, name, quoted(value), path);
}

int ReadIntSetting(const QString& name, int def)
{
    bool ok = false;
    const int value = ReadSetting(name, QString::number(def)).trimmed().toInt(&ok, 10);
    return ok ? value : def;
}

std::optional<quint16> ParsePort(const QString& text)
{
    const QString digits = text.trimmed();
    // Five digits at most, so the value cannot overflow; "080" is 80 as it always was.
    if (digits.isEmpty() || digits.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

const QList<Setting>& Settings::all()
{
    static const QList<Setting> settings = [] {
        QList<Setting> list;
        for (const SettingRow& r : settingRows)
            list << r.id;
        return list;
    }();
    return settings;
}

QString Settings::name(Setting setting)
{
    return QString::fromLatin1(rowOf(setting).name);
}

QString Settings::defaultText(Setting setting)
{
    return QString::fromLatin1(rowOf(setting).defaultValue);
}

int Settings::capacity(Setting setting)
{
    return rowOf(setting).capacity;
}

SettingKind Settings::kind(Setting setting)
{
    return rowOf(setting).kind;
}

QString Settings::text(Setting setting)
{
    const SettingRow& r = rowOf(setting);
    const QString text = ReadSetting(name(setting), defaultText(setting));
    return r.capacity > 0 ? CutText(text, r.capacity) : text;
}

int Settings::number(Setting setting)
{
    Q_ASSERT(kind(setting) == SettingKind::Number);
    return ReadIntSetting(name(setting), defaultText(setting).toInt());
}

TPortSetting Settings::port(Setting setting)
{
    Q_ASSERT(kind(setting) == SettingKind::Port);
    TPortSetting result;
    result.text = text(setting).trimmed();
    if (const std::optional<quint16> port = ParsePort(result.text))
        result.port = *port;
    else
        result.off = !result.text.isEmpty() &&
                     result.text.count(QLatin1Char('0')) == result.text.size() &&
                     defaultText(setting) == QLatin1String("0");
    return result;
}

void Settings::write(Setting setting, const QString& value)
{
    const SettingRow& r = rowOf(setting);
    WriteSetting(name(setting), r.capacity > 0 ? CutText(value, r.capacity) : value);
}

void Settings::write(Setting setting, int value)
{
    write(setting, QString::number(value));
}

bool TAppSettings::Holds(Setting setting)
{
    return rowOf(setting).load != nullptr;
}

void TAppSettings::Load(std::initializer_list<Setting> settings)
{
    for (const Setting id : settings) {
        const SettingRow& r = rowOf(id);
        Q_ASSERT(r.load);
        r.load(*this, id);
        m_loaded |= bitOf(id);
    }
}

void TAppSettings::Save(std::initializer_list<Setting> settings) const
{
    const QString path = SettingsFilePath();
    if (!prepareFolder(path))
        return;
    // One replacement of the file for all of them.
    TProfileBatch batch(path);
    for (const Setting id : settings) {
        if (WasLoaded(id))
            SaveNow(id);
    }
    batch.commit();
}

void TAppSettings::SaveNow(Setting setting) const
{
    Settings::write(setting, ValueText(setting));
}

bool TAppSettings::WasLoaded(Setting setting) const
{
    return m_loaded & bitOf(setting);
}

QString TAppSettings::ValueText(Setting setting) const
{
    const SettingRow& r = rowOf(setting);
    Q_ASSERT(r.get);
    return r.get(*this);
}
