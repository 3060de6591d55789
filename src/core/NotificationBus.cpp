/*
 * Resolves the bus module's factory function and calls it with address; a failed resolve gives
 * nullptr, with the reason in error.
 */
#include "core/NotificationBus.h"

#include "common/ProgramModule.h"
#include "links/BusLink.h"

std::unique_ptr<NotificationBus> NotificationBus::open(const QString& address, QString& error)
{
    const auto create = ProgramModule::resolve<NewNotificationBus>(
        BusModuleName, "ringtellNewNotificationBus", error);
    // The caller owns the bus the factory made.
    return create ? std::unique_ptr<NotificationBus>(create(address)) : nullptr;
}
