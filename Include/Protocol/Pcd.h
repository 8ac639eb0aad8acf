// The configuration database protocol served by Almanac: typed values (tokens) read and written
// by global token number or by token-space GUID and extended number, set callbacks, SKU
// selection and enumeration. 31 members in their fixed order.
#pragma once
#include <Uefi.h>

// 11B34006-D85B-4D0A-A290-D5A571310EF7
inline constinit EFI_GUID gPcdProtocolGuid = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};

// Called on every set of a token, before the new value is stored. CallBackToken is the extended
// number when CallBackGuid is non-null, else the global token number; TokenData holds the new
// value (TokenDataSize bytes).
typedef VOID(EFIAPI *PCD_PROTOCOL_CALLBACK)(CONST EFI_GUID *CallBackGuid, UINTN CallBackToken, VOID *TokenData,
                                            UINTN TokenDataSize);

typedef VOID(EFIAPI *PCD_PROTOCOL_SET_SKU)(UINTN SkuId);

typedef UINT8(EFIAPI *PCD_PROTOCOL_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET64)(UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_SIZE)(UINTN TokenNumber);

typedef UINT8(EFIAPI *PCD_PROTOCOL_GET_EX_8)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET_EX_16)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET_EX_32)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET_EX_64)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_EX_POINTER)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_EX_BOOLEAN)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_EX_SIZE)(CONST EFI_GUID *Guid, UINTN ExTokenNumber);

typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET64)(UINTN TokenNumber, UINT64 Value);
// On EFI_INVALID_PARAMETER because the buffer is larger than the token's maximum size,
// *SizeOfBuffer is lowered to that maximum.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);

typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_8)(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_16)(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_32)(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_64)(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_POINTER)(CONST EFI_GUID *Guid, UINTN ExTokenNumber, UINTN *SizeOfBuffer,
                                                        VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_BOOLEAN)(CONST EFI_GUID *Guid, UINTN ExTokenNumber, BOOLEAN Value);

// Guid is optional: with a GUID, TokenNumber is the extended number inside that token space.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_CALLBACK_ONSET)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                        PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_CANCEL_CALLBACK)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                         PCD_PROTOCOL_CALLBACK CallBackFunction);
// Without a GUID, walks the plain tokens by global number; with one, the extended numbers of that
// token space. Start from 0; the end is EFI_NOT_FOUND with *TokenNumber set to 0.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKEN)(CONST EFI_GUID *Guid, UINTN *TokenNumber);
// Start from a null GUID pointer; the end is EFI_NOT_FOUND with *Guid set to null.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKENSPACE)(CONST EFI_GUID **Guid);

struct PCD_PROTOCOL {
  PCD_PROTOCOL_SET_SKU SetSku;

  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  PCD_PROTOCOL_GET_POINTER GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN GetBool;
  PCD_PROTOCOL_GET_SIZE GetSize;

  PCD_PROTOCOL_GET_EX_8 Get8Ex;
  PCD_PROTOCOL_GET_EX_16 Get16Ex;
  PCD_PROTOCOL_GET_EX_32 Get32Ex;
  PCD_PROTOCOL_GET_EX_64 Get64Ex;
  PCD_PROTOCOL_GET_EX_POINTER GetPtrEx;
  PCD_PROTOCOL_GET_EX_BOOLEAN GetBoolEx;
  PCD_PROTOCOL_GET_EX_SIZE GetSizeEx;

  PCD_PROTOCOL_SET8 Set8;
  PCD_PROTOCOL_SET16 Set16;
  PCD_PROTOCOL_SET32 Set32;
  PCD_PROTOCOL_SET64 Set64;
  PCD_PROTOCOL_SET_POINTER SetPtr;
  PCD_PROTOCOL_SET_BOOLEAN SetBool;

  PCD_PROTOCOL_SET_EX_8 Set8Ex;
  PCD_PROTOCOL_SET_EX_16 Set16Ex;
  PCD_PROTOCOL_SET_EX_32 Set32Ex;
  PCD_PROTOCOL_SET_EX_64 Set64Ex;
  PCD_PROTOCOL_SET_EX_POINTER SetPtrEx;
  PCD_PROTOCOL_SET_EX_BOOLEAN SetBoolEx;

  PCD_PROTOCOL_CALLBACK_ONSET CallbackOnSet;
  PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  PCD_PROTOCOL_GET_NEXT_TOKENSPACE GetNextTokenSpace;
};
static_assert(sizeof(PCD_PROTOCOL) == 31 * sizeof(VOID *));
static_assert(OFFSET_OF(PCD_PROTOCOL, Get16) == 2 * 8 && OFFSET_OF(PCD_PROTOCOL, Get32) == 3 * 8);
static_assert(OFFSET_OF(PCD_PROTOCOL, GetBool) == 6 * 8 && OFFSET_OF(PCD_PROTOCOL, Set32) == 17 * 8);
static_assert(OFFSET_OF(PCD_PROTOCOL, GetNextTokenSpace) == 30 * 8);
