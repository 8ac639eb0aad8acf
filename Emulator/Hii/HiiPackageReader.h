// Bounds-checked reading and writing of HII package bytes for the emulator's HII database,
// string protocol and configuration routing.
//
// Every package list that firmware hands to the database is checked here once, completely,
// before anything is stored: the list header, each package header, the string blocks of every
// string package, the opcodes of every forms package and the device path of a device-path
// package. A list that fails any check is refused as a whole. String packages are kept decoded
// (one text per string id), and written back as string blocks when a list is exported.
#pragma once

#include "Core/LittleEndian.h"

#include <Uefi.h>
#include <Uefi/UefiHii.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Emulator::Hii {

// Largest package list the database accepts through a bare pointer (its length field is all
// that says how big the caller's buffer is).
inline constexpr size_t MaxPackageListSize = 16u << 20;

// Package bytes are read with the emulator's one little-endian reader; ByteReader is the name HII
// code knows it by.
using ByteReader = LittleEndian::Reader;

// Little-endian stores into a byte vector.
void PutU8(std::vector<uint8_t> &Out, uint8_t Value);
using LittleEndian::PutGuid;
using LittleEndian::PutU16;
using LittleEndian::PutU32;
// The 24-bit length and type of a package header.
void PutPackageHeader(std::vector<uint8_t> &Out, uint32_t Length, uint8_t Type);

// ---- Strings ----------------------------------------------------------------------------

// One string id of one language: present with a text (possibly empty), or skipped (no text in
// this language). FontId names a font block of the same package when HasFont is set.
struct StringEntry {
  bool Present = false;
  std::u16string Text;
  bool HasFont = false;
  uint8_t FontId = 0;
};

// A font definition from a string package (an EFI_HII_SIBT_FONT extended block).
struct StringFont {
  uint8_t FontId = 0;
  uint16_t FontSize = 0;
  EFI_HII_FONT_STYLE FontStyle = 0;
  std::u16string FontName;
};

// A decoded string package: the header fields that are kept, the language codes (the first is
// the package's primary language, any others its secondary languages) and the strings by id
// (Strings[0] is id 1).
struct StringPackage {
  CHAR16 LanguageWindow[16] = {};
  EFI_STRING_ID LanguageName = 0;
  std::string Language;  // as stored: codes separated by ';'
  std::vector<StringEntry> Strings;
  std::vector<StringFont> Fonts;
  // The package's encoding as EncodedStringPackage last made it: empty until asked for, and
  // emptied by every change to the fields above (which must go through ChangedStrings), so an
  // unchanged package is encoded once however often it is exported.
  mutable std::vector<uint8_t> Encoded;

  // The primary language: the first code of Language.
  std::string Primary() const;
  // To be called after any change to the package: drops the kept encoding.
  void ChangedStrings() { Encoded.clear(); }
};

enum class StringPackageError {
  None,
  HeaderTooShort,     // package shorter than its fixed header, or HdrSize too small
  BadHeaderSize,      // HdrSize or StringInfoOffset outside the package
  BadLanguage,        // language code not NUL-terminated inside the header, or empty
  BlockOverrun,       // a block, a string or its terminator runs past the package
  UnknownBlock,       // a block type whose length cannot be known
  BadExtendedLength,  // an extended block shorter than its own header
  BadDuplicate,       // a duplicate of an id that has no text yet
  BadScsu,            // SCSU bytes that do not decode
  TooManyStrings,     // string ids past 0xFFFF
  MissingEnd,         // the package ends before the end block
};

const char *StringPackageErrorText(StringPackageError Error);

// Decodes a whole string package (header included). On failure Package is left unspecified and
// the error says why.
StringPackageError DecodeStringPackage(std::span<const uint8_t> Bytes, StringPackage &Package);

// Encodes a string package: header, font blocks, one UCS-2 block per string (with its font when
// it has one), SKIP blocks for ids without text, the end block.
std::vector<uint8_t> EncodeStringPackage(const StringPackage &Package);
// The same, kept in the package until it changes.
const std::vector<uint8_t> &EncodedStringPackage(const StringPackage &Package);

// Decodes NUL-terminated SCSU bytes starting at Bytes[0]. On success Text holds the characters
// (UTF-16, supplementary characters as surrogate pairs) and Used the bytes consumed, the
// terminator included.
bool DecodeScsu(std::span<const uint8_t> Bytes, std::u16string &Text, size_t &Used);

// ---- Package lists ----------------------------------------------------------------------

// One package of a list: its type and its bytes, header included. String packages are kept
// decoded in Strings (Bytes is then empty). A checked forms package keeps the offsets of some of
// its opcodes in OpCodeMarks (see CheckOpcodes).
struct Package {
  uint8_t Type = 0;
  std::vector<uint8_t> Bytes;
  StringPackage Strings;
  std::vector<uint32_t> OpCodeMarks;
};

enum class PackageListError {
  None,
  NullList,
  HeaderTooShort,     // list length below the list header plus the end package
  ListTooLong,        // list length above MaxPackageListSize
  PackageTooShort,    // a package length below the package header
  PackageOverrun,     // a package runs past the list length
  MissingEnd,         // no end package, or bytes after it
  BadString,          // a string package that does not decode
  DuplicateLanguage,  // two string packages with the same primary language
  BadForms,           // opcodes that run past their package or are shorter than their header
  BadDevicePath,      // a device-path package that is not one well-formed path
  BadGuidPackage,     // a GUID package shorter than its GUID
  BadPackage,         // another package type whose fixed header does not fit
};

const char *PackageListErrorText(PackageListError Error);

struct PackageListCheck {
  PackageListError Error = PackageListError::None;
  size_t ErrorOffset = 0;  // offset of the offending package in the list
  StringPackageError StringError = StringPackageError::None;
  explicit operator bool() const { return Error == PackageListError::None; }
};

// What a list that replaces the packages of a registered list may reuse of them (Known, the
// packages it holds now): a string package whose bytes are the kept encoding of a known one is
// taken from there instead of being decoded again; the n-th forms package is checked against
// the n-th known one, so that only what differs from it is walked. With Take set, once the whole
// list has been checked, those known packages are moved over (a forms package then gets only
// the bytes that differ copied in); else they are copied.
struct KnownPackages {
  std::vector<Package> *Packages;
  bool Take;
};

// Checks and splits a package list of exactly Bytes.size() bytes (the list's own length
// field must agree). The end package is not included in Packages. On failure Packages and
// Known are left as they were.
PackageListCheck ParsePackageList(std::span<const uint8_t> Bytes, EFI_GUID &Guid, std::vector<Package> &Packages,
                                  KnownPackages Known = {nullptr, false});

// The same for a list known only by its address: its length field gives its size, which must be
// at least the header and at most MaxPackageListSize.
PackageListCheck ParsePackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, EFI_GUID &Guid,
                                  std::vector<Package> &Packages, KnownPackages Known = {nullptr, false});

// The bytes of a package as exported (string packages encoded).
std::vector<uint8_t> PackageBytes(const Package &Item);

// ---- Forms ------------------------------------------------------------------------------

// Checks that Opcodes (the bytes after a forms package header) are whole opcodes. Marks gets the
// offsets (in Opcodes) of the first opcode and of an opcode at least every OpCodeMarkSpacing
// bytes after it: places where a later walk may start or stop without walking from the start.
inline constexpr size_t OpCodeMarkSpacing = 256;
bool CheckOpcodes(std::span<const uint8_t> Opcodes);
bool CheckOpcodes(std::span<const uint8_t> Opcodes, std::vector<uint32_t> &Marks);

// The same check for Opcodes that replace Checked, opcodes found whole before, whose marks are
// CheckedMarks. The bytes both share at the start and at the end are not walked again: the walk
// starts at the last mark inside the shared start and stops at the first mark inside the shared
// end, whose opcodes from there on are known whole. Marks gets the marks of Opcodes.
// Shared, when given, gets the number of bytes the two share at the start and at the end.
struct SharedBytes {
  size_t Start = 0;
  size_t End = 0;
};
bool CheckOpcodesLike(std::span<const uint8_t> Opcodes, std::span<const uint8_t> Checked,
                      const std::vector<uint32_t> &CheckedMarks, std::vector<uint32_t> &Marks,
                      SharedBytes *Shared = nullptr);

// A variable store declared by a form set: buffer and UEFI-variable stores carry a name.
struct DeclaredStore {
  uint8_t OpCode = 0;
  EFI_GUID Guid{};
  std::u16string Name;
  uint16_t Size = 0;
};

// The buffer, UEFI-variable and name/value stores declared in the opcodes of a checked forms
// package (header included). A store opcode too short for its fields is ignored.
std::vector<DeclaredStore> DeclaredStores(std::span<const uint8_t> FormsPackage);

}  // namespace Emulator::Hii
