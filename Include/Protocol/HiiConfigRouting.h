// HII configuration routing protocol: moves configuration strings between the form browser and
// the configuration-access interfaces of drivers, and converts between configuration strings
// and byte buffers.
#pragma once
#include <Protocol/DevicePath.h>
#include <Uefi/UefiHii.h>

inline constinit EFI_GUID gEfiHiiConfigRoutingProtocolGuid = {
    0x587E72D7, 0xCC50, 0x4F79, {0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F}};

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;

// Results of a multi-request, from the configuration-access interfaces that own each store.
// *Progress points into Request where processing stopped.
typedef EFI_STATUS(EFIAPI *EFI_HII_EXTRACT_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                   CONST EFI_STRING Request, EFI_STRING *Progress, EFI_STRING *Results);
// The current configuration of every store of every registered form set.
typedef EFI_STATUS(EFIAPI *EFI_HII_EXPORT_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results);
// Hands each <ConfigResp> to the configuration-access interface whose header matches it.
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTE_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                 CONST EFI_STRING Configuration, EFI_STRING *Progress);
// Answers an OFFSET/WIDTH request from Block: *Config is a new pool string with VALUE pairs.
typedef EFI_STATUS(EFIAPI *EFI_HII_BLOCK_TO_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    CONST EFI_STRING ConfigRequest, CONST UINT8 *Block,
                                                    CONST UINTN BlockSize, EFI_STRING *Config, EFI_STRING *Progress);
// Writes the OFFSET/WIDTH/VALUE elements of ConfigResp into Block.
typedef EFI_STATUS(EFIAPI *EFI_HII_CONFIG_TO_BLOCK)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    CONST EFI_STRING ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                                    EFI_STRING *Progress);
// The alternative configuration AltCfgId of the store named by Guid, Name and DevicePath.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_ALT_CFG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                CONST EFI_STRING ConfigResp, CONST EFI_GUID *Guid,
                                                CONST EFI_STRING Name, CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                CONST UINT16 *AltCfgId, EFI_STRING *AltCfgResp);

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 6 * 8);
