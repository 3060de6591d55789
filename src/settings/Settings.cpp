#include "settings/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString section = QStringLiteral("Settings/");

std::function<void(const QString&, const QString&)>& writeObserver()
{
    static std::function<void(const QString&, const QString&)> observer;
    return observer;
}

} // namespace

void SetSettingsWriteObserver(std::function<void(const QString& name, const QString& value)> observer)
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
    const QSettings store(SettingsFilePath(), QSettings::IniFormat);
    const QVariant value = store.value(section + name);
    // A list (a value with commas in the INI file) is one text to us.
    const QString text = value.typeId() == QMetaType::QStringList
                             ? value.toStringList().join(QStringLiteral(", "))
                             : value.toString();
    return text.isEmpty() ? def : text;
}

void WriteSetting(const QString& name, const QString& value)
{
    if (writeObserver())
        writeObserver()(name, value);
    // QSettings keeps a value it failed to store in its in-process cache; a store we
    // cannot write must lose the value for this process too, so check first.
    const QString path = SettingsFilePath();
    const QFileInfo file(path);
    if (file.exists() ? !file.isWritable() : !QFileInfo(file.absolutePath()).isWritable()) {
        if (!QDir().mkpath(file.absolutePath()) || !QFileInfo(file.absolutePath()).isWritable())
            return;
    }
    QSettings store(path, QSettings::IniFormat);
    store.setValue(section + name, value);
    store.sync();
}

int ReadIntSetting(const QString& name, int def)
{
    bool ok = false;
    const int value = ReadSetting(name, QString::number(def)).trimmed().toInt(&ok, 10);
    return ok ? value : def;
}
