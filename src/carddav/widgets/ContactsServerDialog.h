#pragma once
#include <QDialog>

class QLineEdit;
class QSpinBox;

/**
 * Record > Contacts server...: the address book the contacts sync reads, the log-in, how
 * often, and a pinned certificate. The password goes to the person's own settings file
 * (ContactSyncSettings::storePassword), the rest to the settings as usual.
 */
class ContactsServerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ContactsServerDialog(QWidget* parent);
    /** Shows the dialog; true when the settings were stored. */
    static bool edit(QWidget* parent);

private:
    bool store();

    QLineEdit* m_url;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QSpinBox* m_interval;
    QLineEdit* m_fingerprint;
};
