#pragma once
/**
 * The program's presence in the notification area: the icon with its normal and alert
 * images, its tip and its pop-up menu. Only a right-button press opens the menu; the window
 * is reached through the menu's Open, never by clicking the icon itself.
 *
 * Without a tray host the icon cannot be shown; the program runs on, and says so once in
 * the log.
 */
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

class QMenu;
class QAction;

class TTrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TTrayIcon(QObject* parent = nullptr);
    ~TTrayIcon() override;

    /**
     * Action 0 adds the icon, 1 changes it, 2 removes it; image 0 is normal, 1 alert; the
     * tip is cut to 63 characters. False when there is no tray to show the icon in.
     */
    bool SetTrayIcon(int action, int image, const QString& tip);

    /** Image 0 (normal) or 1 (alert); the window's title-bar icon follows the tray's. */
    static QIcon image(int index);

    /**
     * A balloon message from the icon that goes away by itself; false when the icon is not
     * shown or the desktop shows no messages.
     */
    bool ShowMessage(const QString& text);

    QMenu* PopupMenu() const { return m_menu; }
    QSystemTrayIcon* icon() const { return m_icon; }

Q_SIGNALS:
    void Open1Click();
    void Exit2Click();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon* m_icon;
    QMenu* m_menu;
    bool m_reportedNoTray = false;
};
