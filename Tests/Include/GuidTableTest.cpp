// Every GUID the definitions headers declare, checked against one table of registry-format texts
// transcribed from the published UEFI and PI values (and, for this platform's own GUIDs, from
// its design). The table is written once, independently of the headers, so a mistyped digit in
// a header shows here instead of being repeated by a test that copies it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <filesystem>

#include <Guid/Acpi.h>
#include <Guid/ConsoleInDevice.h>
#include <Guid/ConsoleOutDevice.h>
#include <Guid/DriverListClass.h>
#include <Guid/DxeServices.h>
#include <Guid/EventGroup.h>
#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Guid/FrontPageClass.h>
#include <Guid/GlobalVariable.h>
#include <Guid/HiiPlatformSetupFormset.h>
#include <Guid/HobList.h>
#include <Guid/IfrVendorLabel.h>
#include <Guid/MemoryTypeInformation.h>
#include <Guid/PcdDataBaseSignatureGuid.h>
#include <Guid/SmBios.h>
#include <Guid/StandardErrorDevice.h>
#include <Guid/StatusCodeDataTypeVariable.h>
#include <Library/ReportStatusCodeLib.h>
#include <Pi/PiFirmwareVolume.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/BlockIo.h>
#include <Protocol/BootLogo.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/DiskIo.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverHealth.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/FormBrowserExtension.h>
#include <Protocol/GetPcdInfo.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiString.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/Pcd.h>
#include <Protocol/PcdInfo.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/PiPcd.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SerialIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/Smbios.h>
#include <Protocol/StatusCode.h>
#include <Protocol/UsbIo.h>
#include <Protocol/VariableLock.h>
#include <Uefi/UefiGpt.h>

namespace {

// One table entry, used by both tests below. The first compares Declared with Text. The second
// looks up Name among the names found in the header sources, so Name must be spelled exactly as in
// the header. GUID_ROW ensures that by making the string and the reference from the same token,
// which also means a row for a constant that no included header declares does not compile.
struct GuidRow {
  const char *Name;
  // A reference, not a copy: the row reads the header's own constant, so the value compared is the
  // one that users of the header get. The constant has to outlive the table.
  const EFI_GUID &Declared;
  // Upper-case registry format, since the comparison with GuidText's result is an exact string
  // match: a correct value typed in lower case would still fail.
  const char *Text;
};

// One row per declared GUID: its name, the header's constant and the expected registry text.
#define GUID_ROW(Name, Text) \
  { #Name, Name, Text }

// clang-format off
const GuidRow GuidTable[] = {
    // Variables, configuration tables and HOBs.
    GUID_ROW(gEfiGlobalVariableGuid,                 "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"),
    GUID_ROW(gEfiHobListGuid,                        "7739F24C-93D7-11D4-9A3A-0090273FC14D"),
    GUID_ROW(gEfiDxeServicesTableGuid,               "05AD34BA-6F02-4214-952E-4DA0398E2BB9"),
    GUID_ROW(gEfiSmbiosTableGuid,                    "EB9D2D31-2D88-11D3-9A16-0090273FC14D"),
    GUID_ROW(gEfiSmbios3TableGuid,                   "F2FD1544-9794-4A2C-992E-E5BBCF20E394"),
    GUID_ROW(gEfiAcpi20TableGuid,                    "8868E871-E4F1-11D3-BC22-0080C73C8881"),
    GUID_ROW(gEfiAcpi10TableGuid,                    "EB9D2D30-2D88-11D3-9A16-0090273FC14D"),
    GUID_ROW(gEfiMemoryTypeInformationGuid,          "4C19049F-4137-4DD3-9C10-8B97A83FFDFA"),
    GUID_ROW(gStatusCodeDataTypeVariableGuid,        "F6EE6DBB-D67F-4EA0-8B96-6A71B19D84AD"),
    // Event groups.
    GUID_ROW(gEfiEventExitBootServicesGuid,          "27ABF055-B1B8-4C26-8048-748F37BAA2DF"),
    GUID_ROW(gEfiEventBeforeExitBootServicesGuid,    "8BE0E274-3970-4B44-80C5-1AB9502F3BFC"),
    GUID_ROW(gEfiEventVirtualAddressChangeGuid,      "13FA7698-C831-49C7-87EA-8F43FCC25196"),
    GUID_ROW(gEfiEventMemoryMapChangeGuid,           "78BEE926-692F-48FD-9EDB-01422EF0D7AB"),
    GUID_ROW(gEfiEventReadyToBootGuid,               "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B"),
    GUID_ROW(gEfiEventAfterReadyToBootGuid,          "3A2A00AD-98B9-4CDF-A478-702777F1C10B"),
    GUID_ROW(gEfiEventDxeDispatchGuid,               "7081E22F-CAC6-4053-9468-675782CF88E5"),
    GUID_ROW(gEfiEndOfDxeEventGroupGuid,             "02CE967A-DD7E-4FFC-9EE7-810CF0470880"),
    GUID_ROW(gEfiEventResetSystemGuid,               "62DA6A56-13FB-485A-A8DA-A3DD7912CB6B"),
    // File information and partition types.
    GUID_ROW(gEfiFileInfoGuid,                       "09576E92-6D3F-11D2-8E39-00A0C969723B"),
    GUID_ROW(gEfiFileSystemInfoGuid,                 "09576E93-6D3F-11D2-8E39-00A0C969723B"),
    GUID_ROW(gEfiFileSystemVolumeLabelInfoIdGuid,    "DB47D7D3-FE81-11D3-9A35-0090273FC14D"),
    GUID_ROW(gEfiPartTypeUnusedGuid,                 "00000000-0000-0000-0000-000000000000"),
    GUID_ROW(gEfiPartTypeSystemPartGuid,             "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"),
    GUID_ROW(gEfiPartTypeLegacyMbrGuid,              "024DEE41-33E7-11D3-9D69-0008C781F39F"),
    // Form-set classes.
    GUID_ROW(gEfiHiiPlatformSetupFormsetGuid,        "93039971-8545-4B04-B45E-32EB8326040E"),
    GUID_ROW(gEfiHiiDriverHealthFormsetGuid,         "F22FC20C-8CF4-45EB-8E06-AD4E50B95DD3"),
    GUID_ROW(gEfiHiiUserCredentialFormsetGuid,       "337F4407-5AEE-4B83-B2A7-4EADCA3088CD"),
    // Device-path nodes: terminal types, UART flow control, SAS, debug port, RAM disks.
    GUID_ROW(gEfiDevicePathProtocolGuid,             "09576E91-6D3F-11D2-8E39-00A0C969723B"),
    GUID_ROW(gEfiPcAnsiGuid,                         "E0C14753-F9BE-11D2-9A0C-0090273FC14D"),
    GUID_ROW(gEfiVT100Guid,                          "DFA66065-B419-11D3-9A2D-0090273FC14D"),
    GUID_ROW(gEfiVT100PlusGuid,                      "7BAEC70B-57E0-4C76-8E87-2F9E28088343"),
    GUID_ROW(gEfiVTUTF8Guid,                         "AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"),
    GUID_ROW(gEfiTtyTermGuid,                        "7D916D80-5BB1-458C-A48F-E25FDD51EF94"),
    GUID_ROW(gEfiUartDevicePathGuid,                 "37499A9D-542F-4C89-A026-35DA142094E4"),
    GUID_ROW(gEfiSasDevicePathGuid,                  "D487DDB4-008B-11D9-AFDC-001083FFCA4D"),
    GUID_ROW(gEfiDebugPortDevicePathGuid,            "EBA4E8D2-3858-41EC-A281-2647BA9660D0"),
    GUID_ROW(gEfiVirtualDiskGuid,                    "77AB535A-45FC-624B-5560-F7B281D1F96E"),
    GUID_ROW(gEfiVirtualCdGuid,                      "3D5ABD30-4175-87CE-6D64-D2ADE523C4BB"),
    GUID_ROW(gEfiPersistentVirtualDiskGuid,          "5CEA02C9-4D07-69D3-269F-4496FBE096F9"),
    GUID_ROW(gEfiPersistentVirtualCdGuid,            "08018188-42CD-BB48-100F-5387D53DED3D"),
    // Protocols.
    GUID_ROW(gEfiBlockIoProtocolGuid,                "964E5B21-6459-11D2-8E39-00A0C969723B"),
    GUID_ROW(gEfiBootLogoProtocolGuid,               "CDEA2BD3-FC25-4C1C-B97C-B31186064990"),
    GUID_ROW(gEfiComponentNameProtocolGuid,          "107A772C-D5E1-11D4-9A46-0090273FC14D"),
    GUID_ROW(gEfiComponentName2ProtocolGuid,         "6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14"),
    GUID_ROW(gEfiDevicePathFromTextProtocolGuid,     "05C99A21-C70F-4AD2-8A5F-35DF3343F51E"),
    GUID_ROW(gEfiDevicePathToTextProtocolGuid,       "8B843E20-8132-4852-90CC-551A4E4A7F1C"),
    GUID_ROW(gEfiDevicePathUtilitiesProtocolGuid,    "0379BE4E-D706-437D-B037-EDB82FB772A4"),
    GUID_ROW(gEfiDiskInfoProtocolGuid,               "D432A67F-14DC-484B-B3BB-3F0291849327"),
    GUID_ROW(gEfiDiskInfoIdeInterfaceGuid,           "5E948FE3-26D3-42B5-AF17-610287188DEC"),
    GUID_ROW(gEfiDiskInfoScsiInterfaceGuid,          "08F74BAA-EA36-41D9-9521-21A70F8780BC"),
    GUID_ROW(gEfiDiskInfoUsbInterfaceGuid,           "CB871572-C11A-47B5-B492-675EAFA77727"),
    GUID_ROW(gEfiDiskInfoAhciInterfaceGuid,          "9E498932-4ABC-45AF-A34D-0247787BE7C6"),
    GUID_ROW(gEfiDiskInfoNvmeInterfaceGuid,          "3AB14680-5D3F-4A4D-BCDC-CC380018C7F7"),
    GUID_ROW(gEfiDiskInfoUfsInterfaceGuid,           "4B3029CC-6B98-47FB-BC96-76DCB80441F0"),
    GUID_ROW(gEfiDiskInfoSdMmcInterfaceGuid,         "8DEEC992-D39C-4A5C-AB6B-986E14242B9D"),
    GUID_ROW(gEfiDiskIoProtocolGuid,                 "CE345171-BA0B-11D2-8E4F-00A0C969723B"),
    GUID_ROW(gEfiDriverBindingProtocolGuid,          "18A031AB-B443-4D1A-A5C0-0C09261E9F71"),
    GUID_ROW(gEfiDriverHealthProtocolGuid,           "2A534210-9280-41D8-AE79-CADA01A2B127"),
    GUID_ROW(gEfiFormBrowser2ProtocolGuid,           "B9D4C360-BCFB-4F9B-9298-53C136982258"),
    GUID_ROW(gEfiGraphicsOutputProtocolGuid,         "9042A9DE-23DC-4A38-96FB-7ADED080516A"),
    GUID_ROW(gEfiHiiConfigAccessProtocolGuid,        "330D4706-F2A0-4E4F-A369-B66FA8D54385"),
    GUID_ROW(gEfiHiiConfigRoutingProtocolGuid,       "587E72D7-CC50-4F79-8209-CA291FC1A10F"),
    GUID_ROW(gEfiHiiDatabaseProtocolGuid,            "EF9FC172-A1B2-4693-B327-6D32FC416042"),
    GUID_ROW(gEfiHiiKeyBoardLayoutGuid,              "14982A4F-B0ED-45B8-A811-5A7A9BC232DF"),
    GUID_ROW(gEfiHiiFontProtocolGuid,                "E9CA4775-8657-47FC-97E7-7ED65A084324"),
    GUID_ROW(gEfiHiiImageProtocolGuid,               "31A6406A-6BDF-4E46-B2A2-EBAA89C40920"),
    GUID_ROW(gEfiHiiStringProtocolGuid,              "0FD96974-23AA-4CDC-B9CB-98D17750322A"),
    GUID_ROW(gEfiLoadFileProtocolGuid,               "56EC3091-954C-11D2-8E3F-00A0C969723B"),
    GUID_ROW(gEfiLoadFile2ProtocolGuid,              "4006C0C1-FCB3-403E-996D-4A6C8724E06D"),
    GUID_ROW(gEfiLoadedImageProtocolGuid,            "5B1B31A1-9562-11D2-8E3F-00A0C969723B"),
    GUID_ROW(gEfiLoadedImageDevicePathProtocolGuid,  "BC62157E-3E33-4FEC-9920-2D3B36D750DF"),
    GUID_ROW(gEfiNvmExpressPassThruProtocolGuid,     "52C78312-8EDC-4233-98F2-1A1AA5E388A5"),
    GUID_ROW(gEfiPciIoProtocolGuid,                  "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"),
    GUID_ROW(gEfiPciRootBridgeIoProtocolGuid,        "2F707EBB-4A1A-11D4-9A38-0090273FC14D"),
    GUID_ROW(gEfiRamDiskProtocolGuid,                "AB38A0DF-6873-44A9-87E6-D4EB56148449"),
    GUID_ROW(gEfiSerialIoProtocolGuid,               "BB25CF6F-F1D4-11D2-9A0C-0090273FC1FD"),
    GUID_ROW(gEfiSerialTerminalDeviceTypeGuid,       "6AD9A60F-5815-4C7C-8A10-5053D2BF7A1B"),
    GUID_ROW(gEfiSimpleFileSystemProtocolGuid,       "964E5B22-6459-11D2-8E39-00A0C969723B"),
    GUID_ROW(gEfiSimpleTextInProtocolGuid,           "387477C1-69C7-11D2-8E39-00A0C969723B"),
    GUID_ROW(gEfiSimpleTextInputExProtocolGuid,      "DD9E7534-7762-4698-8C14-F58517A625AA"),
    GUID_ROW(gEfiSimpleTextOutProtocolGuid,          "387477C2-69C7-11D2-8E39-00A0C969723B"),
    GUID_ROW(gEfiUsbIoProtocolGuid,                  "2B2F68D6-0CD2-44CF-8E8B-BBA20B1B5B75"),
    // Firmware volumes, status codes, SMBIOS and the configuration database services.
    GUID_ROW(gEfiFirmwareVolume2ProtocolGuid,        "220E73B6-6BDB-4413-8405-B974B108619A"),
    GUID_ROW(gEfiFirmwareFileSystem2Guid,            "8C8CE578-8A3D-4F1C-9935-896185C32DD3"),
    GUID_ROW(gEfiFirmwareFileSystem3Guid,            "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A"),
    GUID_ROW(gEfiStatusCodeRuntimeProtocolGuid,      "D2B2B828-0826-48A7-B3DF-983C006024F0"),
    GUID_ROW(gEfiStatusCodeDataTypeStringGuid,       "92D11080-496F-4D95-BE7E-037488382B0A"),
    GUID_ROW(gEfiStatusCodeSpecificDataGuid,         "335984BD-E805-409A-B8F8-D27ECE5FF7A6"),
    GUID_ROW(gEfiStatusCodeDataTypeDebugGuid,        "9A4E9246-D553-11D5-87E2-00062945C3B9"),
    GUID_ROW(gEfiSmbiosProtocolGuid,                 "03583FF6-CB36-4940-947E-B9B39F4AFAF7"),
    GUID_ROW(gEfiPcdProtocolGuid,                    "13A3F0F6-264A-3EF0-F2E0-DEC512342F34"),
    GUID_ROW(gEfiGetPcdInfoProtocolGuid,             "FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E"),
    // This platform's own: console device tags, variable lock, the configuration database's
    // protocols, image and HOB, the setup front-end's class, label and browser extension GUIDs
    // and its module GUID (the caller of its status codes).
    GUID_ROW(gEfiConsoleInDeviceGuid,                "D3B36F2B-D551-11D4-9A46-0090273FC14D"),
    GUID_ROW(gEfiConsoleOutDeviceGuid,               "D3B36F2C-D551-11D4-9A46-0090273FC14D"),
    GUID_ROW(gEfiStandardErrorDeviceGuid,            "D3B36F2D-D551-11D4-9A46-0090273FC14D"),
    GUID_ROW(gEfiVariableLockProtocolGuid,           "CD3D0A05-9E24-437C-A891-1EE053DB7638"),
    GUID_ROW(gPcdProtocolGuid,                       "11B34006-D85B-4D0A-A290-D5A571310EF7"),
    GUID_ROW(gPcdInfoProtocolGuid,                   "5BE40F57-FA68-4610-BBBF-E9C5FCDAD365"),
    GUID_ROW(gPcdDataBaseSignatureGuid,              "3C7D193C-682C-4C14-A68F-552DEA4F437E"),
    GUID_ROW(gPcdDataBaseHobGuid,                    "EA296D92-0B69-423C-8C28-33B4E0A91268"),
    GUID_ROW(gPcdDxeFileGuid,                        "80CF7257-87AB-47F9-A3FE-D50B76D89541"),
    GUID_ROW(gFrontPageClassGuid,                    "E58809F8-FBC1-48E2-883A-A30FDC4B441E"),
    GUID_ROW(gDriverListClassGuid,                   "B2DEDC91-D59F-48D2-898A-12490C74A4E0"),
    GUID_ROW(gIfrVendorLabelGuid,                    "0F0B1735-87A0-4193-B266-538C38AF48CE"),
    GUID_ROW(gFormBrowserExtensionProtocolGuid,      "A770C357-B693-4E6D-A6CF-D21C728E550B"),
    GUID_ROW(gStatusCodeCallerGuid,                  "462CAA21-7614-4503-836E-8AB6F4662331"),
};
// clang-format on

// Registry format, upper-case: 8BE4DF61-93CA-11D2-AA0D-00E098032B8C.
std::string GuidText(const EFI_GUID &Guid) {
  // Room for 36 characters and the terminator: 32 hexadecimal digits (8 + 4 + 4 + 4 + 12) and four
  // hyphens. A shorter buffer would not overflow, because snprintf is given its size, but it would
  // cut off the last digits.
  char Text[37];
  // The zero-padded widths keep leading zeros, without which a Data1 of 0x0379BE4E would print as
  // 379BE4E and miss its row. Data1 to Data3 print as numbers, so the host's byte order does not
  // matter, and Data4 prints byte by byte with a hyphen after its second byte. The global variable
  // GUID's Data4 of AA 0D 00 E0 98 03 2B 8C thus becomes AA0D-00E098032B8C.
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  // The return type is std::string, so the characters are copied out before the local buffer goes
  // away.
  return Text;
}

// Proves only that the listed rows are right. A constant without a row is invisible here, which is
// why the coverage test below is needed as well.
TEST(DefinitionsGuids, DeclaredValuesMatchTheTable) {
  for (const GuidRow &Row : GuidTable) {
    // The left side is a std::string, so the comparison is by content and not by pointer. It is
    // done on text so that a failure prints both GUIDs in readable form, along with the constant's
    // name. The check is non-fatal, so one run lists each row that differs.
    EXPECT_EQ(GuidText(Row.Declared), Row.Text) << Row.Name;
  }
}

// A GUID added to a header without a row here would escape the check above: every
// `EFI_GUID gName` declared under Include/ must have its row, and no two rows may share a value.
TEST(DefinitionsGuids, TableCoversEveryDeclaredGuid) {
  // Rows collects the constant names and is used again for the lookups in the header scan, so it
  // has to be filled completely before that scan starts. Texts exists only to detect repeated
  // values.
  std::set<std::string> Rows;
  std::set<std::string> Texts;
  for (const GuidRow &Row : GuidTable) {
    // The second member of insert's result is false when the key was already there, so a repeated
    // name is reported at its second row.
    EXPECT_TRUE(Rows.insert(Row.Name).second) << "two rows for " << Row.Name;
    // Catches a row that was copied and then not edited. Many values here are near neighbours,
    // such as the two SMBIOS and ACPI 1.0 GUIDs that start EB9D2D31 and EB9D2D30, so a forgotten
    // digit is easy to miss by eye. It also means that two constants cannot deliberately share one
    // value: the second would need an exception here.
    EXPECT_TRUE(Texts.insert(Row.Text).second) << "two rows with " << Row.Text;
  }

  // Matches a definition with an initializer, whatever stands before the type, and captures the
  // name: EFI_GUID gEfiHobListGuid = yields gEfiHobListGuid. The name must start with a lower-case
  // g and be followed by an equals sign, so pointers, parameters with other names and extern
  // declarations without a value are passed over. A header constant must keep this form to be
  // covered. The raw string keeps the backslashes for the regex.
  const std::regex Declaration(R"(EFI_GUID\s+(g\w+)\s*=)");
  // Counts matches and not distinct names. It serves only the final check that the scan found
  // something.
  size_t Declared = 0;
  // DEFINITIONS_DIR is a macro that must name the directory of the definitions headers.
  // Subdirectories are walked too, so a header in a new folder is covered without a change here.
  // If the directory does not exist, the iterator's constructor throws and the test fails instead
  // of passing with nothing scanned. The order of the entries is unspecified, and nothing below
  // depends on it.
  for (const auto &Entry : std::filesystem::recursive_directory_iterator(DEFINITIONS_DIR)) {
    // Filters by exact extension. Directories are also delivered by the iterator and are normally
    // dropped here, because their names do not end in .h.
    if (Entry.path().extension() != ".h") {
      continue;
    }
    std::ifstream File(Entry.path());
    // The whole file is read into one string, because \s in the pattern also matches line breaks:
    // a declaration wrapped after the type or before the equals sign is still found, which a
    // line-by-line search would miss. The stream is created anew for each file, so no text carries
    // over from the one before.
    std::stringstream Text;
    Text << File.rdbuf();
    // Kept in a named variable because the regex iterators point into this string while the loop
    // runs. Iterating over the temporary that str() returns would leave them dangling.
    const std::string Source = Text.str();
    // The default-constructed End is the end-of-sequence iterator. The search works on raw source
    // text without preprocessing, so a declaration inside a comment or a disabled block counts as
    // well and needs its row.
    for (std::sregex_iterator It(Source.begin(), Source.end(), Declaration), End; It != End; ++It) {
      ++Declared;
      // Group 1 is the captured name without the type. Rows is a set, so the count is 0 or 1, and
      // 0 means the first test never checks this constant. To resolve such a failure, include the
      // header above and add a GUID_ROW whose text is taken from the published value, not from the
      // header. The check is non-fatal, so all missing names are listed in one run.
      EXPECT_EQ(Rows.count((*It)[1].str()), 1U) << (*It)[1].str() << " in " << Entry.path() << " has no row";
    }
  }
  // Without this, a wrong directory or a pattern that no longer fits the headers' style would
  // leave the loops with nothing to check, and the test would pass without having covered
  // anything. It asks for at least one match and not an exact number, so adding a GUID needs no
  // change here.
  EXPECT_GT(Declared, 0U) << "no declarations found under " << DEFINITIONS_DIR;
}

}  // namespace
