// Tells the emulator's image loader what kind of image a host shared object is, as the
// subsystem field of a PE32+ header does: 10 EFI application, 11 boot-service driver.
extern "C" __attribute__((visibility("default"))) const unsigned short HostImageSubsystem = FIRMWARE_IMAGE_SUBSYSTEM;
