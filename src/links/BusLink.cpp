/*
 * Gets the creation function from the D-Bus module and wraps the link it makes; nullptr when
 * resolving fails.
 */
#include "links/BusLink.h"

#include "common/ProgramModule.h"

std::unique_ptr<BusLink> BusLink::onSessionBus(QString& error)
{
    const auto create =
        ProgramModule::resolve<NewBusLink>(BusModuleName, "ringtellNewBusLink", error);
    return create ? std::unique_ptr<BusLink>(create()) : nullptr;
}
