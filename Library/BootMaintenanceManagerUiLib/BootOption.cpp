// The menus of the maintenance manager and the boot and driver option menus built from the
// load option variables, the order arrays of the record and the record's first values.
#include "BootMaintenanceManager.h"

constinit BmmMenu BootOptionMenu = BMM_MENU_INIT(BootOptionMenu);
constinit BmmMenu DriverOptionMenu = BMM_MENU_INIT(DriverOptionMenu);
constinit BmmMenu ConsoleInpMenu = BMM_MENU_INIT(ConsoleInpMenu);
constinit BmmMenu ConsoleOutMenu = BMM_MENU_INIT(ConsoleOutMenu);
constinit BmmMenu ConsoleErrMenu = BMM_MENU_INIT(ConsoleErrMenu);
constinit BmmMenu ComPortMenu = BMM_MENU_INIT(ComPortMenu);
