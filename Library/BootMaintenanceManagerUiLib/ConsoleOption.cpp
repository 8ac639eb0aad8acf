// The console device menus and the COM port menu of the maintenance manager.
#include "BootMaintenanceManager.h"
