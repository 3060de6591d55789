#pragma once
/**
 * The desktop's notification server (org.freedesktop.Notifications) as TDesktopNotifier
 * sends to it. Its only kind, DBusNotifications, lives in the D-Bus module (core/dbus/),
 * which is loaded at the first notification: a program that shows none, as the daemon
 * mostly, never loads Qt DBus.
 */
#include "core/TRawImage.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QObject;

class NotificationBus
{
public:
    virtual ~NotificationBus() = default;

    /** Whether the bus could be reached. */
    virtual bool isConnected() = 0;
    /**
     * Asks the server to show summary and body, with picture when it is valid, in place of
     * the notification replacesId (0: none), offering actions (key, label, key, label ...),
     * under the program's icon and desktop entry. done gets the new notification's id, or
     * nothing when the server refused or none answered; it is called on context's thread,
     * and not at all once context is gone.
     */
    virtual void notify(const QString& summary, const QString& body, const TRawImage& picture,
                        const QStringList& actions, uint replacesId, QObject* context,
                        std::function<void(std::optional<uint>)> done) = 0;
    /**
     * From now on onAction hears the id of the notification and the key of each action
     * the person picks (a click on the bubble is "default"), on context's thread.
     */
    virtual void listenForActions(QObject* context,
                                  std::function<void(uint id, const QString& action)> onAction) = 0;

    /**
     * The bus at address (a D-Bus address such as "unix:path=/run/bus"), or the session bus
     * for an empty one; nullptr with the reason in error when the D-Bus module cannot be
     * loaded.
     */
    static std::unique_ptr<NotificationBus> open(const QString& address, QString& error);
};

/** The function of the D-Bus module that makes a NotificationBus. */
using NewNotificationBus = NotificationBus* (*)(const QString& address);
