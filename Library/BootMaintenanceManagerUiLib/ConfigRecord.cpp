// The working record as configuration text for the form browser.
#include "BootMaintenanceManager.h"
