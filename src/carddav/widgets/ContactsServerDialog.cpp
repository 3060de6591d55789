/*
 * Builds a form for the contacts server settings, filled from the stored values, and writes them
 * back on OK. The OK button calls store(), and the dialog closes only when that succeeds; edit()
 * shows it modally and reports whether it was accepted.
 */
#include "carddav/widgets/ContactsServerDialog.h"

#include "carddav/ContactSync.h"
#include "controls/widgets/TMessageBox.h"
#include "language/Clanguage.h"
#include "settings/Settings.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>

namespace {

QString msg(const char* key)
{
    return LanguageText(QLatin1String(key));
}

} // namespace

ContactsServerDialog::ContactsServerDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ContactsServerDialog"));
    setWindowTitle(msg("msgSyncServerTitle"));
    auto* form = new QFormLayout(this);
    m_url = new QLineEdit(Settings::text(Setting::ContactsURL), this);
    m_url->setPlaceholderText(QStringLiteral("https://cloud.example.org/remote.php/dav"));
    m_user = new QLineEdit(Settings::text(Setting::ContactsUser), this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    // The stored password is never shown; an empty field keeps it, and the placeholder says one is
    // stored.
    if (!Settings::text(Setting::ContactsPassword).isEmpty())
        m_password->setPlaceholderText(msg("msgSyncPasswordKept"));
    m_interval = new QSpinBox(this);
    // Up to one day in minutes; 0 is allowed and leaves syncs to a manual start.
    m_interval->setRange(0, 24 * 60);
    m_interval->setSuffix(QStringLiteral(" min"));
    m_interval->setValue(Settings::number(Setting::ContactsInterval));
    m_fingerprint = new QLineEdit(Settings::text(Setting::ContactsCertificate), this);
    // Wide enough for a whole address and the hint of a stored password.
    const int wide =
        std::max(m_url->fontMetrics().horizontalAdvance(m_url->placeholderText()),
                 m_password->fontMetrics().horizontalAdvance(m_password->placeholderText())) +
        4 * m_url->fontMetrics().averageCharWidth();
    for (QLineEdit* edit : {m_url, m_user, m_password, m_fingerprint})
        edit->setMinimumWidth(wide);
    m_url->setObjectName(QStringLiteral("tbContactsURL"));
    m_user->setObjectName(QStringLiteral("tbContactsUser"));
    m_password->setObjectName(QStringLiteral("tbContactsPassword"));
    m_interval->setObjectName(QStringLiteral("tbContactsInterval"));
    m_fingerprint->setObjectName(QStringLiteral("tbContactsCertificate"));
    form->addRow(msg("msgSyncServerAddress"), m_url);
    form->addRow(msg("msgSyncServerUser"), m_user);
    form->addRow(msg("msgSyncServerPassword"), m_password);
    form->addRow(msg("msgSyncServerInterval"), m_interval);
    form->addRow(msg("msgSyncServerFingerprint"), m_fingerprint);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (store())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool ContactsServerDialog::store()
{
    // Address and fingerprint are trimmed, the user name is kept as typed; all four go in one
    // write.
    const SettingsWriteResult written =
        Settings::write({{Setting::ContactsURL, m_url->text().trimmed()},
                         {Setting::ContactsUser, m_user->text()},
                         {Setting::ContactsInterval, QString::number(m_interval->value())},
                         {Setting::ContactsCertificate, m_fingerprint->text().trimmed()}});
    if (!written.ok)
        return false; // the settings layer has told why
    // The password is stored only when typed and only after the other settings were written; if
    // storing it fails, those settings stay written and the dialog stays open with a warning.
    if (!m_password->text().isEmpty()) {
        const QString error = ContactSyncSettings::storePassword(m_password->text());
        if (!error.isEmpty()) {
            TMessageBox::notice(this, msg("msgError"), TMessageBox::Warning, error);
            return false;
        }
    }
    return true;
}

bool ContactsServerDialog::edit(QWidget* parent)
{
    ContactsServerDialog dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}
