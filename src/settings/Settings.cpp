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

/** One stored setting: its name, its default and how it sits in TAppSettings. */
struct SettingField
{
    Setting id;
    const char* name;
    const char* defaultValue;
    int capacity; // characters of a text setting; 0 for an integer
    QString (*get)(const TAppSettings&);
    void (*set)(TAppSettings&, const QString&);
};

template <auto Member>
constexpr SettingField textField(Setting id, const char* name, const char* def)
{
    using Field = std::remove_cvref_t<decltype(std::declval<TAppSettings&>().*Member)>;
    return {id,
            name,
            def,
            Field::capacity,
            [](const TAppSettings& s) { return (s.*Member).text(); },
            [](TAppSettings& s, const QString& v) {
                s.*Member = v;
            }};
}

template <auto Member>
constexpr SettingField intField(Setting id, const char* name, const char* def)
{
    return {id,
            name,
            def,
            0,
            [](const TAppSettings& s) { return QString::number(s.*Member); },
            [](TAppSettings& s, const QString& v) {
                s.*Member = v.toInt();
            }};
}

/** Every stored setting of the controller, in the order the exit writes them. */
const SettingField settingFields[] = {
    intField<&TAppSettings::Mode>(Setting::Mode, "Mode", "0"),
    textField<&TAppSettings::Modem>(Setting::Modem, "Modem", ""),
    textField<&TAppSettings::ServerPort>(Setting::ServerPort, "ServerPort", "50134"),
    textField<&TAppSettings::Directory>(Setting::Directory, "Directory", "(NONE)"),
    textField<&TAppSettings::VFCallerName>(Setting::VFCallerName, "VFCallerName", ""),
    textField<&TAppSettings::VFCallerNumber>(Setting::VFCallerNumber, "VFCallerNumber", ""),
    intField<&TAppSettings::SpeakCallerInfo>(Setting::SpeakCallerInfo, "SpeakCallerInfo", "0"),
    intField<&TAppSettings::Language>(Setting::Language, "Language", "1"),
    intField<&TAppSettings::NCIDPort>(Setting::NCIDPort, "NCIDPort", "0"),
    textField<&TAppSettings::MQTTHost>(Setting::MQTTHost, "MQTTHost", ""),
    intField<&TAppSettings::MQTTPort>(Setting::MQTTPort, "MQTTPort", "1883"),
    textField<&TAppSettings::MQTTTopic>(Setting::MQTTTopic, "MQTTTopic", "ringtell"),
    textField<&TAppSettings::MQTTUser>(Setting::MQTTUser, "MQTTUser", ""),
    textField<&TAppSettings::MQTTPassword>(Setting::MQTTPassword, "MQTTPassword", ""),
    intField<&TAppSettings::MQTTTLS>(Setting::MQTTTLS, "MQTTTLS", "0"),
};

static_assert(std::size(settingFields) == static_cast<size_t>(Setting::MQTTTLS) + 1);

const SettingField& fieldOf(Setting id)
{
    Q_ASSERT(settingFields[static_cast<int>(id)].id == id);
    return settingFields[static_cast<int>(id)];
}

unsigned bitOf(Setting id)
{
    return 1u << static_cast<unsigned>(id);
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

bool IsValidPort(const QString& text)
{
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 && !text.startsWith(QLatin1Char('+'));
}

void TAppSettings::Load(std::initializer_list<Setting> settings)
{
    for (const Setting id : settings) {
        const SettingField& field = fieldOf(id);
        const QString name = QString::fromLatin1(field.name);
        const QString def = QString::fromLatin1(field.defaultValue);
        if (field.capacity > 0)
            field.set(*this, ReadSetting(name, def));
        else
            field.set(*this, QString::number(ReadIntSetting(name, def.toInt())));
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
            WriteSetting(Name(id), fieldOf(id).get(*this));
    }
    batch.commit();
}

void TAppSettings::SaveNow(Setting setting) const
{
    WriteSetting(Name(setting), fieldOf(setting).get(*this));
}

bool TAppSettings::WasLoaded(Setting setting) const
{
    return m_loaded & bitOf(setting);
}

QString TAppSettings::Name(Setting setting)
{
    return QString::fromLatin1(fieldOf(setting).name);
}

QString TAppSettings::Default(Setting setting)
{
    return QString::fromLatin1(fieldOf(setting).defaultValue);
}
