/*
 * Maps each Setting to a constant table row: its name in the file, its default, its text capacity,
 * its kind, a daemon-only flag and, for fields of TAppSettings, functions that load and format the
 * field. ReadSetting and WriteSetting work by name on SettingsFiles' "Settings" section, quoting
 * values when they are written and unquoting them when they are read. The Settings functions index
 * the table by enum value, and the static_asserts tie that value to the row order.
 * TAppSettings::Load fills fields through the rows and marks each one in a bit mask; Save writes
 * back only the marked fields, in one batch. A registered observer sees each value before it is
 * written.
 */
#include "settings/Settings.h"

#include <type_traits>

namespace {

// The one section that every read and write in this file uses.
const QString section = QStringLiteral("Settings");

// A function-local static, so the observer exists on first use whatever the static initialisation
// order. It stays empty until SetSettingsWriteObserver.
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
    // " x" and "x " are both stored as "\" x\"" and "\"x \"", which unquoted turns back into the
    // blank-edged value.
    const bool blankEdge = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    // The size of 2 keeps a lone '"' from counting as enclosed. "\"a\"" is stored as "\"\"a\"\"",
    // and unquoted gives "\"a\"" back.
    const bool inQuotes =
        value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'));
    return blankEdge || inQuotes ? QLatin1Char('"') + value + QLatin1Char('"') : value;
}

QString unquoted(const QString& stored)
{
    // Exactly one pair is removed. A single '"' stays as it is.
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
    // Passed to SettingsFiles as the third value of each read and write for this name.
    bool daemonOnly;
    /** Reads the setting into the record's field; null when the record has none. */
    void (*load)(TAppSettings&, Setting);
    /** The field's value as it is written. */
    QString (*get)(const TAppSettings&);
};

// No load or get: the setting is not a field of TAppSettings, so Holds returns false for it and
// Load asserts.
constexpr SettingRow row(Setting id, const char* name, const char* def, SettingKind kind,
                         int capacity = 0)
{
    return {id, name, def, capacity, kind, false, nullptr, nullptr};
}

/** A setting that only the daemon reads. */
constexpr SettingRow daemonRow(Setting id, const char* name, const char* def, SettingKind kind)
{
    return {id, name, def, 0, kind, true, nullptr, nullptr};
}

/** A text field of the record; the row's capacity is the field's. */
template <auto Member>
constexpr SettingRow textField(Setting id, const char* name, const char* def,
                               SettingKind kind = SettingKind::Text)
{
    using Field = std::remove_cvref_t<decltype(std::declval<TAppSettings&>().*Member)>;
    // The capacity is taken from the field's type, so Settings::text cuts the text to what the
    // field can hold.
    return {id,
            name,
            def,
            Field::capacity,
            kind,
            false,
            [](TAppSettings& s, Setting setting) { s.*Member = Settings::text(setting); },
            [](const TAppSettings& s) {
                return (s.*Member).text();
            }};
}

template <auto Member>
constexpr SettingRow numberField(Setting id, const char* name, const char* def)
{
    // The load goes through Settings::number, which asserts SettingKind::Number. These rows always
    // carry that kind.
    return {id,
            name,
            def,
            0,
            SettingKind::Number,
            false,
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
        false,
        [](TAppSettings& s, Setting setting) {
            const TPortSetting port = Settings::port(setting);
            // "8080" gives 8080. NCIDPort "0" (default "0") counts as off and gives 0. MQTTPort
            // "0" is not off, because its default is "1883", so it gives InvalidPort, as does
            // "abc".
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
    daemonRow(Setting::WebPort, "WebPort", "0", K::Port),
    daemonRow(Setting::WebAddress, "WebAddress", "127.0.0.1", K::Text),
    daemonRow(Setting::WebPassword, "WebPassword", "", K::Text),
    daemonRow(Setting::WebCertificate, "WebCertificate", "", K::Text),
    daemonRow(Setting::WebKey, "WebKey", "", K::Text),
    daemonRow(Setting::WebRequestLimit, "WebRequestLimit", "600", K::Number),
    daemonRow(Setting::WebConnectionsPerAddress, "WebConnectionsPerAddress", "32", K::Number),
    daemonRow(Setting::WebHeaderTimeout, "WebHeaderTimeout", "10", K::Number),
    row(Setting::AllowedClients, "AllowedClients", "", K::Text),
    row(Setting::UpdateURL, "UpdateURL", "", K::Text),
    row(Setting::UpdateAccessCode, "UpdateAccessCode", "", K::Text),
    row(Setting::UpdateFTPHost, "UpdateFTPHost", "", K::Text),
    row(Setting::CountryCode, "CountryCode", "", K::Text),
    row(Setting::AreaCode, "AreaCode", "", K::Text),
    row(Setting::LineLabel, "LineLabel", "", K::Text),
    row(Setting::NCIDCallLog, "NCIDCallLog", "200", K::Number),
    row(Setting::MQTTDiscoveryPrefix, "MQTTDiscoveryPrefix", "homeassistant", K::Text),
    row(Setting::BlockAction, "BlockAction", "ignore", K::Text),
    row(Setting::BlockHangupPause, "BlockHangupPause", "1500", K::Number),
    row(Setting::ActionProgramLimit, "ActionProgramLimit", "4", K::Number),
    row(Setting::SipPassword, "SipPassword", "", K::Text),
    row(Setting::CurrentDDESetting, "CurrentDDESetting", "0", K::Number),
    row(Setting::ContactsURL, "ContactsURL", "", K::Text),
    row(Setting::ContactsUser, "ContactsUser", "", K::Text),
    row(Setting::ContactsPassword, "ContactsPassword", "", K::Text),
    row(Setting::ContactsInterval, "ContactsInterval", "15", K::Number),
    row(Setting::ContactsCertificate, "ContactsCertificate", "", K::Text),
};

constexpr int settingCount = int(std::size(settingRows));
// Each Setting value up to the last one has exactly one row.
static_assert(settingCount == int(Setting::ContactsCertificate) + 1);
// Row i must carry Setting(i), so rowOf can index the array by the enum value directly.
static_assert(
    [] {
        for (int i = 0; i < settingCount; ++i)
            if (settingRows[i].id != Setting(i))
                return false;
        return true;
    }(),
    "the rows follow the order of the Setting values");
// bitOf shifts by the enum value, so more than 64 settings would overflow the mask.
static_assert(settingCount <= 64, "TAppSettings keeps one bit per setting in a quint64");

const SettingRow& rowOf(Setting id)
{
    return settingRows[static_cast<int>(id)];
}

quint64 bitOf(Setting id)
{
    // Setting::Language, the ninth row, gives 1 << 8, which is 256.
    return quint64(1) << static_cast<unsigned>(id);
}

/** The text a setting reads as with value stored. */
QString readsAs(Setting setting, const QString& value)
{
    // Cuts first and then falls back to the default, as Settings::text gives it. An empty
    // Directory reads as "(NONE)".
    const int capacity = Settings::capacity(setting);
    const QString kept = capacity > 0 ? CutText(value, capacity) : value;
    return kept.isEmpty() ? Settings::defaultText(setting) : kept;
}

/** Whether name is that of a setting only the daemon reads. */
bool daemonOnlyName(const QString& name)
{
    // A name that is in no row is not daemon-only.
    const std::optional<Setting> setting = Settings::find(name);
    return setting && Settings::daemonOnly(*setting);
}

} // namespace

void SetSettingsWriteObserver(
    std::function<void(const QString& name, const QString& value)> observer)
{
    writeObserver() = std::move(observer);
}

QString SettingsFilePath()
{
    return SettingsFiles::preferredFile();
}

QString ReadSetting(const QString& name, const QString& def)
{
    // A missing key is treated like an empty one. Quotes are removed before the empty test, so a
    // stored "\"\"" also gives def.
    const QString text =
        unquoted(SettingsFiles::read(section, name, daemonOnlyName(name)).value_or(QString()));
    return text.isEmpty() ? def : text;
}

bool WriteSetting(const QString& name, const QString& value)
{
    // The observer sees the raw value before quoting and before the write, whether or not the
    // write then succeeds.
    if (writeObserver())
        writeObserver()(name, value);
    const std::optional<Setting> setting = Settings::find(name);
    // For a known setting the comparison uses what the value would read as. Writing "" to Language
    // while it reads "1" counts as unchanged, because empty reads as the default "1". An unknown
    // name is compared with its raw stored text.
    const bool unchanged = setting ? readsAs(*setting, value) == Settings::text(*setting)
                                   : ReadSetting(name, QString()) == value;
    return SettingsFiles::write(section, {{name, quoted(value), daemonOnlyName(name), unchanged}})
        .ok;
}

int ReadIntSetting(const QString& name, int def)
{
    bool ok = false;
    // def is passed as text, so a missing value parses back to def. Text such as "12a" fails toInt
    // and also gives def.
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
        // "080" builds up 0, then 8, then 80.
        value = value * 10 + (c.unicode() - '0');
    }
    // "0" and "00000" fail here. "99999" still fits in an int and is refused here.
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

const QList<Setting>& Settings::all()
{
    // Built once, on the first call, in table order and so in enum order.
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

bool Settings::daemonOnly(Setting setting)
{
    return rowOf(setting).daemonOnly;
}

std::optional<Setting> Settings::find(const QString& name)
{
    for (const SettingRow& r : settingRows) {
        // Case does not matter: "mode" finds Mode.
        if (name.compare(QLatin1String(r.name), Qt::CaseInsensitive) == 0)
            return r.id;
    }
    return std::nullopt;
}

QString Settings::valueProblem(Setting setting, const QString& value)
{
    // Checked before the empty case, so every kind refuses a line break.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        return QStringLiteral("a value cannot hold a line break");
    // Empty is always accepted, because it reads as the default.
    if (value.isEmpty())
        return {};
    const SettingRow& r = rowOf(setting);
    if (r.capacity > 0 && CharCount(value) > r.capacity)
        return QStringLiteral("at most %1 characters").arg(r.capacity);
    if (r.kind == SettingKind::Number) {
        bool ok = false;
        // Trimmed, as ReadIntSetting reads it, so " 12 " passes.
        value.trimmed().toInt(&ok, 10);
        if (!ok)
            return QStringLiteral("not a whole number");
    } else if (setting == Setting::BlockAction) {
        const QString action = value.trimmed();
        if (action.compare(QLatin1String("ignore"), Qt::CaseInsensitive) != 0 &&
            action.compare(QLatin1String("hangup"), Qt::CaseInsensitive) != 0)
            return QStringLiteral("ignore or hangup");
    } else if (r.kind == SettingKind::Port && !ParsePort(value)) {
        const QString digits = value.trimmed();
        // All zeros, such as "0" or "000", passes only where the default is "0", the same rule as
        // Settings::port's off. WebPort "0" is accepted; MQTTPort "0" is refused.
        const bool off = defaultText(setting) == QLatin1String("0") && !digits.isEmpty() &&
                         digits.count(QLatin1Char('0')) == digits.size();
        if (!off)
            return defaultText(setting) == QLatin1String("0")
                       ? QStringLiteral("not a port from 1 to 65535, nor 0 for off")
                       : QStringLiteral("not a port from 1 to 65535");
    }
    return {};
}

QString Settings::text(Setting setting)
{
    const SettingRow& r = rowOf(setting);
    // The default is passed so that a missing or empty value reads as the default, which is then
    // cut to the capacity as well.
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
    // The trimmed text is kept in result.text even when it is not a valid port.
    result.text = text(setting).trimmed();
    if (const std::optional<quint16> port = ParsePort(result.text))
        result.port = *port;
    else
        result.off = !result.text.isEmpty() &&
                     result.text.count(QLatin1Char('0')) == result.text.size() &&
                     defaultText(setting) == QLatin1String("0");
    return result;
}

bool Settings::write(Setting setting, const QString& value)
{
    return write(QList<SettingValue>{{setting, value}}).ok;
}

bool Settings::write(Setting setting, int value)
{
    return write(setting, QString::number(value));
}

// Each value is cut to its capacity before the observer sees it and before it is quoted. unchanged
// is compared with the file's current text, read before the batch is written.
SettingsWriteResult Settings::write(const QList<SettingValue>& values)
{
    QList<SettingsValue> stored;
    for (const auto& [setting, value] : values) {
        const SettingRow& r = rowOf(setting);
        const QString kept = r.capacity > 0 ? CutText(value, r.capacity) : value;
        if (writeObserver())
            writeObserver()(name(setting), kept);
        stored << SettingsValue{name(setting), quoted(kept), r.daemonOnly,
                                readsAs(setting, kept) == text(setting)};
    }
    // All rows go to SettingsFiles in a single call, and its result is returned as it stands.
    return SettingsFiles::write(section, stored);
}

bool TAppSettings::Holds(Setting setting)
{
    // True only for rows made by textField, numberField or portNumberField.
    return rowOf(setting).load != nullptr;
}

void TAppSettings::Load(std::initializer_list<Setting> settings)
{
    for (const Setting id : settings) {
        const SettingRow& r = rowOf(id);
        Q_ASSERT(r.load);
        r.load(*this, id);
        // The mark tells Save that this field now holds a value read from the file.
        m_loaded |= bitOf(id);
    }
}

bool TAppSettings::Save(std::initializer_list<Setting> settings) const
{
    QList<SettingValue> values;
    for (const Setting id : settings) {
        // Fields that were never loaded are skipped, so their unset values never overwrite the
        // file.
        if (WasLoaded(id))
            values << SettingValue{id, ValueText(id)};
    }
    // With nothing to write, the result is true and the file is not touched.
    return values.isEmpty() || Settings::write(values).ok;
}

bool TAppSettings::SaveNow(Setting setting) const
{
    // Unlike Save, this writes whether or not the setting was loaded.
    return Settings::write(setting, ValueText(setting));
}

bool TAppSettings::WasLoaded(Setting setting) const
{
    return m_loaded & bitOf(setting);
}

QString TAppSettings::ValueText(Setting setting) const
{
    const SettingRow& r = rowOf(setting);
    // Rows made by row or daemonRow have no get.
    Q_ASSERT(r.get);
    return r.get(*this);
}
