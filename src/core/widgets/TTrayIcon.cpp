/*
 * Wraps a tray icon and a parentless pop-up menu whose Open and Exit actions are passed on as the
 * Open1Click and Exit2Click signals. SetTrayIcon sets the image and the cut tip first, then either
 * hides the icon or shows it when a tray exists. ShowMessage works only once the icon is visible.
 */
#include "core/widgets/TTrayIcon.h"

#include "common/Rt_common.h"

#include <QCursor>
#include <QMenu>

TTrayIcon::TTrayIcon(QObject* parent)
    : QObject(parent), m_icon(new QSystemTrayIcon(this)), m_menu(new QMenu)
{
    m_menu->setObjectName(QStringLiteral("PopupMenu"));
    QAction* open = m_menu->addAction(QStringLiteral("&Open"));
    open->setObjectName(QStringLiteral("Open1"));
    m_menu->addSeparator();
    QAction* exit = m_menu->addAction(QStringLiteral("&Exit"));
    exit->setObjectName(QStringLiteral("Exit2"));
    connect(open, &QAction::triggered, this, &TTrayIcon::Open1Click);
    connect(exit, &QAction::triggered, this, &TTrayIcon::Exit2Click);
    // No context menu is attached to the icon: the menu is opened here on a right-button
    // press only, where the platform would also open it on other gestures.
    connect(m_icon, &QSystemTrayIcon::activated, this, &TTrayIcon::onActivated);
}

TTrayIcon::~TTrayIcon()
{
    // The menu has no parent, so it is deleted here; the icon is a child of this object and goes
    // with it.
    delete m_menu;
}

QIcon TTrayIcon::image(int index)
{
    return QIcon(index == 1 ? QStringLiteral(":/ringtell/tray-alert.png")
                            : QStringLiteral(":/ringtell/tray-normal.png"));
}

bool TTrayIcon::SetTrayIcon(int action, int image, const QString& tip)
{
    m_icon->setIcon(TTrayIcon::image(image));
    m_icon->setToolTip(CutText(tip, 63));
    // Actions 0 and 1 take the same path and both show the icon, so changing an icon not yet added
    // also adds it.
    if (action == 2) {
        m_icon->hide();
        return true;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // The flag keeps the warning to one log line per object, however often the tray is found
        // missing.
        if (!m_reportedNoTray) {
            m_reportedNoTray = true;
            WriteLog(LogPriority::Warning,
                     QStringLiteral(
                         "No system tray is available: Ringtell runs without its tray icon."));
        }
        return false;
    }
    m_icon->show();
    return true;
}

bool TTrayIcon::ShowMessage(const QString& text)
{
    if (!m_icon->isVisible() || !QSystemTrayIcon::supportsMessages())
        return false;
    m_icon->showMessage(QStringLiteral("Ringtell"), text, QSystemTrayIcon::Information, 5000);
    return true;
}

void TTrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Context)
        m_menu->popup(QCursor::pos());
}
