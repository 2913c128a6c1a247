/*
 * Defines the event type that the header declares for site outcomes.
 */
#include "sites/site_events.h"

wxDEFINE_EVENT(velEVT_SITE_MANAGER, velSiteManagerEvent);
