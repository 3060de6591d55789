#pragma once
/**
 * One conversation with an application on the session bus, as a link run holds it. Its
 * only kind, TDBusLink, lives in the D-Bus module (links/dbus/), which is loaded at the
 * first D-Bus link run: a program that never runs one never loads Qt DBus.
 *
 *     QString error;
 *     if (std::unique_ptr<BusLink> link = BusLink::onSessionBus(error))
 *         link->Open(service, path);
 */
#include <QString>

#include <memory>

class BusLink
{
public:
    virtual ~BusLink() = default;

    /**
     * Opens the conversation when the bus name has an owner or can be started by D-Bus
     * activation (which it then is). A path that is no object path but a dotted name stands
     * for the object path of that name ("org.example.App" for "/org/example/App").
     */
    virtual bool Open(const QString& service, const QString& path) = 0;
    /**
     * Sets the property named by location ("interface.property", or a bare property name
     * that exactly one interface of the object has) to data, converted to its declared type.
     * False when nothing was sent.
     */
    virtual bool Poke(const QString& location, const QString& data) = 0;
    /** Calls the method of one command line; false when nothing was sent. */
    virtual bool Execute(const QString& command) = 0;
    virtual void Close() = 0;

    /**
     * A conversation on the session bus; nullptr with the reason in error when the D-Bus
     * module cannot be loaded.
     */
    static std::unique_ptr<BusLink> onSessionBus(QString& error);
};

/** The D-Bus module's name, and the function in it that makes a BusLink. */
inline const QString BusModuleName = QStringLiteral("ringtell-dbus");
using NewBusLink = BusLink* (*)();
