// Compiles the HII definition headers that the library's other sources do not include, so both
// builds check their layouts with the library.
#include <Guid/FrontPageClass.h>
#include <Guid/HiiPlatformSetupFormset.h>
#include <Guid/IfrVendorLabel.h>
#include <Library/HiiPackageBuilder.h>
#include <Protocol/FormBrowserExtension.h>
#include <Protocol/HiiConfigAccess.h>

// The compiled label must match the run-time one byte for byte (HiiEmitLabel).
static_assert(HiiPackage::Label(0xFFFF).Size == sizeof(IFR_VENDOR_LABEL));
static_assert(HiiPackage::Label(0x1234).Data[19] == 0x34 && HiiPackage::Label(0x1234).Data[20] == 0x12);
