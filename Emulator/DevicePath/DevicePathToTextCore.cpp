// Device path -> text: the text form of every node kind the emulated machines meet.
//
// Each node kind has a fixed body layout; a node whose body is shorter than its kind's layout
// (or whose variable part is malformed) is shown in the generic form Path(type,subtype,hex)
// instead, so the conversion never reads past a node. Numbers are "0x" and upper-case hex
// digits unless a form shows them in decimal; GUIDs are in registry format.
#include "DevicePathTextCore.h"
#include "DevicePathReader.h"
#include "DevicePathText.h"
#include "DevicePathTextForms.h"

#include <array>
#include <cstring>

namespace {

// Little-endian field read inside a body whose size the caller has checked.
template <class T>
T Field(std::span<const uint8_t> Body, size_t Offset) {
  // Turns binary device-path nodes into text. A whole path is validated first, then its nodes go
  // one by one to a dispatcher that picks a formatter by node type; the formatter checks the body
  // size and writes into a shared builder. The finished text is parsed back by the from-text code,
  // and a node whose text is refused, or which has no text, is written as a hex dump instead.
  // Formatters rely on that order: they read fields at fixed offsets only after their own size
  // check.
  T Value = 0;
  for (size_t Index = 0; Index < sizeof(T); ++Index) {
    // Byte Index lands at bit 8 * Index, so D0 41 03 0A reads as 0x0A0341D0 on any host. Reading
    // by bytes also lets a field sit at an odd offset.
    Value |= T(T(Body[Offset + Index]) << (8 * Index));
  }
  return Value;
}

// Collects the text of one node; the members return the builder so that calls chain. Unsafe is
// only ever set, never cleared, so one bad character anywhere condemns the node's whole text.
class TextBuilder {
 public:
  TextBuilder &Put(std::string_view Ascii) {
    for (char Character : Ascii) {
      // The step through uint8_t keeps a byte above 0x7F from being sign-extended where char is
      // signed.
      Text.push_back(char16_t(uint8_t(Character)));
    }
    return *this;
  }
  TextBuilder &Put(std::u16string_view Wide) {
    Text.append(Wide);
    return *this;
  }
  TextBuilder &Hex(uint64_t Value) { return Put("0x").HexDigits(Value, 1); }
  // Digits come out lowest first and are then emitted backwards. MinDigits pads with zeros and
  // must not exceed 16, the buffer's size: 0x1F with 4 gives 001F. The do loop makes zero print
  // one digit.
  TextBuilder &HexDigits(uint64_t Value, int MinDigits) {
    char Digits[16];
    int Count = 0;
    do {
      Digits[Count++] = "0123456789ABCDEF"[Value & 0xF];
      Value >>= 4;
    } while (Value != 0 || Count < MinDigits);
    while (Count > 0) {
      Text.push_back(char16_t(Digits[--Count]));
    }
    return *this;
  }
  TextBuilder &Dec(uint64_t Value) {
    // Twenty digits hold the largest 64-bit value, 18446744073709551615.
    char Digits[20];
    int Count = 0;
    do {
      Digits[Count++] = char('0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    while (Count > 0) {
      Text.push_back(char16_t(Digits[--Count]));
    }
    return *this;
  }
  TextBuilder &HexBytes(std::span<const uint8_t> Bytes) {
    for (uint8_t Byte : Bytes) {
      HexDigits(Byte, 2);
    }
    return *this;
  }
  // Needs 16 bytes. The first three fields are little-endian numbers, so their bytes appear
  // reversed against memory, while the last eight bytes keep their stored order.
  TextBuilder &Guid(std::span<const uint8_t> Bytes) {
    HexDigits(Field<uint32_t>(Bytes, 0), 8).Put("-");
    HexDigits(Field<uint16_t>(Bytes, 4), 4).Put("-");
    HexDigits(Field<uint16_t>(Bytes, 6), 4).Put("-");
    HexBytes(Bytes.subspan(8, 2)).Put("-");
    return HexBytes(Bytes.subspan(10, 6));
  }
  TextBuilder &Ipv4(std::span<const uint8_t> Address) {
    for (size_t Index = 0; Index < 4; ++Index) {
      if (Index != 0) {
        Put(".");
      }
      Dec(Address[Index]);
    }
    return *this;
  }
  TextBuilder &Ipv6(std::span<const uint8_t> Address) {
    for (size_t Index = 0; Index < 16; Index += 2) {
      if (Index != 0) {
        Put(":");
      }
      // Groups are in network order, high byte first, unlike the little-endian fields read by
      // Field. Zero runs are not shortened: an all-zero address reads 0:0:0:0:0:0:0:0.
      HexDigits((uint32_t(Address[Index]) << 8) | Address[Index + 1], 1);
    }
    return *this;
  }
  // A compressed EISA identifier as three letters and four hex digits (PNP0A03), or as a number
  // when it is not one.
  TextBuilder &Eisa(uint32_t Id) {
    // Three 5-bit letters sit in the low half, with 1 for A. For 0x0A0341D0 they are 16, 14 and
    // 16, which is PNP, and the high half gives 0A03. Bit 15 belongs to no letter, so an
    // identifier with it set is shown as a number, or the bit would be lost.
    uint32_t Letters[3] = {(Id >> 10) & 0x1F, (Id >> 5) & 0x1F, Id & 0x1F};
    bool IsEisa = (Id & 0x8000) == 0;
    for (uint32_t Letter : Letters) {
      IsEisa = IsEisa && Letter >= 1 && Letter <= 26;
    }
    if (!IsEisa) {
      return Hex(Id);
    }
    for (uint32_t Letter : Letters) {
      Text.push_back(char16_t('@' + Letter));
    }
    return HexDigits(Id >> 16, 4);
  }
  // A NUL-terminated 8-bit string inside Bytes, up to its terminator or the end of Bytes.
  TextBuilder &CString(std::span<const uint8_t> Bytes, bool CommaAllowed = false) {
    // The scan also stops at the end of Bytes, so a string that fills its field without a
    // terminator is still read correctly.
    size_t Length = 0;
    while (Length < Bytes.size() && Bytes[Length] != 0) {
      ++Length;
    }
    return StringField(Bytes.first(Length), CommaAllowed);
  }
  // The characters of a string field. A quote (or a comma where the field is one of several
  // arguments) cannot be written in the text form, so it marks the text as not parseable.
  template <class Character>
  TextBuilder &StringField(std::span<const Character> Characters, bool CommaAllowed = false) {
    for (Character Unit : Characters) {
      // Each unit becomes one UCS-2 character, with no UTF-8 decoding. An offending character is
      // still appended, because DeviceNodeToText16 throws the whole text away once Unsafe is set.
      char16_t Wide = char16_t(Unit);
      if (Wide == u'"' || (Wide == u',' && !CommaAllowed)) {
        Unsafe = true;
      }
      Text.push_back(Wide);
    }
    return *this;
  }

  std::u16string Text;
  bool Unsafe = false;
};

// Reads the three NUL-terminated strings of an expanded ACPI node; false when one lacks its
// terminator inside the node.
bool SplitStrings(std::span<const uint8_t> Bytes, std::array<std::span<const uint8_t>, 3> &Strings) {
  // Offset moves past each terminator and may then equal the size, hence the test before memchr.
  // The bytes 00 31 00 00 split into an empty string, "1" and an empty string; anything after the
  // third terminator is ignored.
  size_t Offset = 0;
  for (auto &String : Strings) {
    const void *Terminator =
        Offset < Bytes.size() ? std::memchr(Bytes.data() + Offset, 0, Bytes.size() - Offset) : nullptr;
    if (Terminator == nullptr) {
      return false;
    }
    size_t Length = size_t(static_cast<const uint8_t *>(Terminator) - (Bytes.data() + Offset));
    String = Bytes.subspan(Offset, Length);
    Offset += Length + 1;
  }
  return true;
}

// Callers must have checked that Body holds the 16 GUID bytes. Data after the GUID follows as
// plain hex without 0x, and the comma is left out when there is none.
void VendorText(TextBuilder &Out, const char *Name, std::span<const uint8_t> Body) {
  Out.Put(Name).Put("(").Guid(Body);
  if (Body.size() > 16) {
    Out.Put(",").HexBytes(Body.subspan(16));
  }
  Out.Put(")");
}

void SasTopologyText(TextBuilder &Out, uint16_t Topology) {
  // Every branch must write exactly four arguments, since the callers put their own around them.
  // Topology 0x0132 has kind 2, bits 0x10 and 0x20 set and 0x40 clear, and a high byte of 1, so it
  // reads SATA,External,Direct,0x2.
  uint16_t Info = Topology & 0x0F;
  if (Info == 0) {
    Out.Put("NoTopology,0,0,0");
    return;
  }
  if (Info > 2) {
    Out.Hex(Topology).Put(",0,0,0");
    return;
  }
  Out.Put((Topology & 0x10) ? "SATA," : "SAS,");
  Out.Put((Topology & 0x20) ? "External," : "Internal,");
  Out.Put((Topology & 0x40) ? "Expanded," : "Direct,");
  // The topology keeps the drive bay less one when it names a bay (information kind 2); the
  // text shows bays from 1, and 0 for no bay.
  Out.Hex(Info == 2 ? uint32_t(Topology >> 8) + 1 : 0);
}

// Like the other formatters, returns false for an unknown sub-type or a body that does not fit,
// and DeviceNodeToText16 then writes the generic form. Each size check must cover the highest
// offset read below it.
bool HardwareText(TextBuilder &Out, uint8_t SubType, std::span<const uint8_t> B) {
  switch (SubType) {
    case 1:
      if (B.size() < 2) return false;
      // The text reverses the stored order: body bytes 02 1F read as Pci(0x1F,0x2).
      Out.Put("Pci(").Hex(B[1]).Put(",").Hex(B[0]).Put(")");
      return true;
    case 2:
      if (B.size() < 1) return false;
      Out.Put("PcCard(").Hex(B[0]).Put(")");
      return true;
    case 3:
      if (B.size() < 20) return false;
      Out.Put("MemoryMapped(").Hex(Field<uint32_t>(B, 0)).Put(",").Hex(Field<uint64_t>(B, 4)).Put(",");
      Out.Hex(Field<uint64_t>(B, 12)).Put(")");
      return true;
    case 4:
      if (B.size() < 16) return false;
      VendorText(Out, "VenHw", B);
      return true;
    case 5:
      if (B.size() < 4) return false;
      Out.Put("Ctrl(").Hex(Field<uint32_t>(B, 0)).Put(")");
      return true;
    case 6:
      // One byte and an unaligned 64-bit value at offset 1 make nine bytes.
      if (B.size() < 9) return false;
      Out.Put("BMC(").Hex(B[0]).Put(",").Hex(Field<uint64_t>(B, 1)).Put(")");
      return true;
    default: return false;
  }
}

// Compares the whole 32-bit identifier and returns null when it has no name, which sends the
// caller to the Acpi form.
const char *AcpiShortName(uint32_t Hid) {
  for (const auto &Form : AcpiShortForms) {
    if (Form.Hid == Hid) {
      return Form.Name;
    }
  }
  return nullptr;
}

bool AcpiText(TextBuilder &Out, uint8_t SubType, std::span<const uint8_t> B, bool AllowShortcuts) {
  switch (SubType) {
    case 1: {
      if (B.size() < 8) return false;
      uint32_t Hid = Field<uint32_t>(B, 0);
      uint32_t Uid = Field<uint32_t>(B, 4);
      if (const char *Name = AcpiShortName(Hid)) {
        Out.Put(Name).Put("(").Hex(Uid).Put(")");
      } else {
        Out.Put("Acpi(").Eisa(Hid).Put(",").Hex(Uid).Put(")");
      }
      return true;
    }
    case 2: {
      // Twelve bytes of identifiers and at least three string terminators make fifteen.
      if (B.size() < 15) return false;
      std::array<std::span<const uint8_t>, 3> Strings;  // _HID, _UID, _CID strings
      if (!SplitStrings(B.subspan(12), Strings)) return false;
      uint32_t Hid = Field<uint32_t>(B, 0);
      uint32_t Uid = Field<uint32_t>(B, 4);
      uint32_t Cid = Field<uint32_t>(B, 8);
      auto &HidString = Strings[0];
      auto &UidString = Strings[1];
      auto &CidString = Strings[2];
      // With shortcuts a PCI root bridge described by an expanded node reads as PciRoot/PcieRoot.
      if (AllowShortcuts && HidString.empty() && CidString.empty()) {
        const char *Name = nullptr;
        // The PCIe identifier is tested first, so a node with _HID PNP0A08 and the compatible _CID
        // PNP0A03 reads as PcieRoot. With the tests swapped it would read as PciRoot.
        if (Hid == AcpiPcieRootHid || Cid == AcpiPcieRootHid) {
          Name = "PcieRoot";
        } else if (Hid == AcpiPciRootHid || Cid == AcpiPciRootHid) {
          Name = "PciRoot";
        }
        if (Name != nullptr) {
          Out.Put(Name).Put("(");
          // A _UID string, when present, takes the place of the numeric _UID.
          if (UidString.empty()) {
            Out.Hex(Uid);
          } else {
            Out.StringField(UidString);
          }
          Out.Put(")");
          return true;
        }
      }
      // This shorter form has room only for _HID, _CID and the _UID string, so it is used only
      // when the other strings are empty and the numeric _UID is zero. Otherwise something would
      // be dropped, and AcpiEx below shows all six values.
      if (HidString.empty() && CidString.empty() && !UidString.empty() && Uid == 0) {
        Out.Put("AcpiExp(").Eisa(Hid).Put(",");
        // Zero means no _CID and is written as a bare 0; Eisa would give 0x0, as zero holds no
        // valid letters.
        if (Cid == 0) {
          Out.Put("0");
        } else {
          Out.Eisa(Cid);
        }
        Out.Put(",").StringField(UidString).Put(")");
        return true;
      }
      Out.Put("AcpiEx(").Eisa(Hid).Put(",");
      if (Cid == 0) {
        Out.Put("0");
      } else {
        Out.Eisa(Cid);
      }
      // The body stores the strings as _HID, _UID, _CID, but the text puts the _UID string last.
      Out.Put(",").Hex(Uid).Put(",").StringField(HidString).Put(",").StringField(CidString).Put(",");
      Out.StringField(UidString).Put(")");
      return true;
    }
    case 3: {
      // At least one address is required, and the whole multiple of four keeps the last Field call
      // inside the body.
      if (B.size() < 4 || B.size() % 4 != 0) return false;
      Out.Put("AcpiAdr(");
      for (size_t Offset = 0; Offset < B.size(); Offset += 4) {
        if (Offset != 0) Out.Put(",");
        Out.Hex(Field<uint32_t>(B, Offset));
      }
      Out.Put(")");
      return true;
    }
    default: return false;
  }
}

const UsbClassForm *FindUsbClassForm(uint8_t Class, uint8_t SubClass) {
  for (const auto &Form : UsbClassForms) {
    // Class 0xFE matches only with sub-class 1, 2 or 3. Any other sub-class of it finds no entry,
    // and the node is shown as UsbClass with all its numbers.
    if (Form.Class == Class && (!Form.MatchSubClass || Form.SubClass == SubClass)) {
      return &Form;
    }
  }
  return nullptr;
}

void IpProtocolText(TextBuilder &Out, uint16_t Protocol) {
  // 6 and 17 are the IP protocol numbers of TCP and UDP.
  if (Protocol == 6) {
    Out.Put("TCP");
  } else if (Protocol == 17) {
    Out.Put("UDP");
  } else {
    Out.Hex(Protocol);
  }
}

// Bits is a two-bit field already shifted down by the caller; 1 and 3 have no name and are shown
// as numbers.
void DigestText(TextBuilder &Out, uint16_t Bits) {
  if (Bits == 0) {
    Out.Put("None");
  } else if (Bits == 2) {
    Out.Put("CRC32C");
  } else {
    Out.Hex(Bits);
  }
}

bool MessagingText(TextBuilder &Out, uint8_t SubType, std::span<const uint8_t> B, bool DisplayOnly) {
  switch (SubType) {
    case 1: {
      if (B.size() < 4) return false;
      if (DisplayOnly) {
        Out.Put("Ata(").Hex(Field<uint16_t>(B, 2)).Put(")");
        return true;
      }
      Out.Put("Ata(");
      // Only 0 and 1 have names; a larger value stays visible as a number, and the same holds for
      // the next byte.
      if (B[0] <= 1)
        Out.Put(B[0] == 0 ? "Primary" : "Secondary");
      else
        Out.Hex(B[0]);
      Out.Put(",");
      if (B[1] <= 1)
        Out.Put(B[1] == 0 ? "Master" : "Slave");
      else
        Out.Hex(B[1]);
      Out.Put(",").Hex(Field<uint16_t>(B, 2)).Put(")");
      return true;
    }
    case 2:
      if (B.size() < 4) return false;
      Out.Put("Scsi(").Hex(Field<uint16_t>(B, 0)).Put(",").Hex(Field<uint16_t>(B, 2)).Put(")");
      return true;
    case 3:
      if (B.size() < 20) return false;
      Out.Put("Fibre(").Hex(Field<uint64_t>(B, 4)).Put(",").Hex(Field<uint64_t>(B, 12)).Put(")");
      return true;
    case 21:
      if (B.size() < 20) return false;
      // The fields lie where Fibre has them, but they are byte strings here: 01 02 onwards reads
      // 0x0102..., where Fibre would take 01 as the lowest byte of a number.
      Out.Put("FibreEx(0x").HexBytes(B.subspan(4, 8)).Put(",0x").HexBytes(B.subspan(12, 8)).Put(")");
      return true;
    case 4:
      if (B.size() < 12) return false;
      // Always sixteen digits, and without the 0x that most numbers carry.
      Out.Put("I1394(").HexDigits(Field<uint64_t>(B, 4), 16).Put(")");
      return true;
    case 5:
      if (B.size() < 2) return false;
      Out.Put("USB(").Hex(B[0]).Put(",").Hex(B[1]).Put(")");
      return true;
    case 15: {
      if (B.size() < 7) return false;
      uint16_t Vendor = Field<uint16_t>(B, 0), Product = Field<uint16_t>(B, 2);
      uint8_t Class = B[4], SubClass = B[5], Protocol = B[6];
      const UsbClassForm *Form = FindUsbClassForm(Class, SubClass);
      if (Form == nullptr) {
        Out.Put("UsbClass(").Hex(Vendor).Put(",").Hex(Product).Put(",").Hex(Class).Put(",").Hex(SubClass);
      } else {
        Out.Put(Form->Name).Put("(").Hex(Vendor).Put(",").Hex(Product);
        // A name matched by sub-class already implies it, so the argument is left out: class 0xFE
        // with sub-class 2 gives UsbIrdaBridge(vendor,product,protocol).
        if (!Form->MatchSubClass) Out.Put(",").Hex(SubClass);
      }
      Out.Put(",").Hex(Protocol).Put(")");
      return true;
    }
    case 16: {
      // Three 16-bit fields come before the serial number, and an odd size would make the last
      // character read run past the body. The field stored first is shown third.
      if (B.size() < 6 || B.size() % 2 != 0) return false;
      Out.Put("UsbWwid(").Hex(Field<uint16_t>(B, 2)).Put(",").Hex(Field<uint16_t>(B, 4)).Put(",");
      Out.Hex(Field<uint16_t>(B, 0)).Put(",\"");
      std::u16string Serial;
      // The serial number ends at a zero character or at the end of the body, whichever comes
      // first.
      for (size_t Offset = 6; Offset < B.size(); Offset += 2) {
        char16_t Character = Field<uint16_t>(B, Offset);
        if (Character == 0) break;
        Serial.push_back(Character);
      }
      Out.StringField(std::span<const char16_t>(Serial)).Put("\")");
      return true;
    }
    case 17:
      if (B.size() < 1) return false;
      Out.Put("Unit(").Hex(B[0]).Put(")");
      return true;
    case 18:
      if (B.size() < 6) return false;
      Out.Put("Sata(").Hex(Field<uint16_t>(B, 0)).Put(",").Hex(Field<uint16_t>(B, 2)).Put(",");
      Out.Hex(Field<uint16_t>(B, 4)).Put(")");
      return true;
    case 6:
      if (B.size() < 4) return false;
      Out.Put("I2O(").Hex(Field<uint32_t>(B, 0)).Put(")");
      return true;
    case 11: {
      if (B.size() < 33) return false;
      uint8_t IfType = B[32];
      // The address field is always 32 bytes wide with the interface type after it. Types 0 and 1
      // use six of those bytes; for other types the used length is not known here, so all are
      // shown.
      Out.Put("MAC(").HexBytes(B.first(IfType <= 1 ? 6 : 32)).Put(",").Hex(IfType).Put(")");
      return true;
    }
    case 12: {
      if (B.size() < 15) return false;
      auto Address = [&](size_t Offset, uint16_t Port) {
        Out.Ipv4(B.subspan(Offset, 4));
        if (Port != 0) Out.Put(":").Dec(Port);
      };
      Out.Put("IPv4(");
      // The remote address is shown first although the local one is stored first, at offset 0.
      Address(4, Field<uint16_t>(B, 10));
      if (!DisplayOnly) {
        Out.Put(",");
        IpProtocolText(Out, Field<uint16_t>(B, 12));
        Out.Put(B[14] ? ",Static," : ",DHCP,");
        Address(0, Field<uint16_t>(B, 8));
        // A node of the older, shorter layout has no gateway and mask; they show as 0.0.0.0.
        static const uint8_t NoAddress[4] = {};
        Out.Put(",").Ipv4(B.size() >= 23 ? B.subspan(15, 4) : std::span<const uint8_t>(NoAddress)).Put(",");
        Out.Ipv4(B.size() >= 23 ? B.subspan(19, 4) : std::span<const uint8_t>(NoAddress));
      }
      Out.Put(")");
      return true;
    }
    case 13: {
      if (B.size() < 56) return false;
      // As with IPv4, the remote address at offset 16 leads and the local one at offset 0 comes
      // later, only in the full form.
      Out.Put("IPv6(").Ipv6(B.subspan(16, 16));
      if (!DisplayOnly) {
        Out.Put(",");
        IpProtocolText(Out, Field<uint16_t>(B, 36));
        static const char *const Origins[] = {"Static", "StatelessAutoConfigure", "StatefulAutoConfigure"};
        Out.Put(",");
        if (B[38] < 3)
          Out.Put(Origins[B[38]]);
        else
          Out.Hex(B[38]);
        Out.Put(",").Ipv6(B.subspan(0, 16)).Put(",").Hex(B[39]).Put(",").Ipv6(B.subspan(40, 16));
      }
      Out.Put(")");
      return true;
    }
    case 20:
      if (B.size() < 2) return false;
      Out.Put("Vlan(").Dec(Field<uint16_t>(B, 0)).Put(")");
      return true;
    case 9:
      if (B.size() < 44) return false;
      Out.Put("Infiniband(").Hex(Field<uint32_t>(B, 0)).Put(",").Guid(B.subspan(4, 16)).Put(",");
      Out.Hex(Field<uint64_t>(B, 20))
          .Put(",")
          .Hex(Field<uint64_t>(B, 28))
          .Put(",")
          .Hex(Field<uint64_t>(B, 36))
          .Put(")");
      return true;
    case 14: {
      if (B.size() < 15) return false;
      // Zero in the baud rate or the data bits stands for the default. A rate of 115200 with 8, 1
      // and 1 in the following bytes reads Uart(115200,8,N,1).
      uint64_t Baud = Field<uint64_t>(B, 4);
      Out.Put("Uart(");
      if (Baud == 0)
        Out.Put("DEFAULT");
      else
        Out.Dec(Baud);
      Out.Put(",");
      if (B[12] == 0)
        Out.Put("DEFAULT");
      else
        Out.Dec(B[12]);
      Out.Put(",");
      static const char Parities[] = "DNEOMS";
      // The limit counts the six letters, not the array, which also holds a terminator.
      if (B[13] < 6)
        Out.Text.push_back(char16_t(Parities[B[13]]));
      else
        Out.Hex(B[13]);
      Out.Put(",");
      static const char *const StopBits[] = {"D", "1", "1.5", "2"};
      if (B[14] < 4)
        Out.Put(StopBits[B[14]]);
      else
        Out.Hex(B[14]);
      Out.Put(")");
      return true;
    }
    case 10: {
      if (B.size() < 16) return false;
      auto Guid = B.first(16);
      auto Data = B.subspan(16);
      // A named form is used only when the data length fits it exactly. A known GUID with other
      // data falls through to VenMsg, which shows every byte.
      for (const auto &Terminal : TerminalForms) {
        if (std::memcmp(Guid.data(), Terminal.Guid.data(), 16) == 0 && Data.empty()) {
          Out.Put(Terminal.Name).Put("()");
          return true;
        }
      }
      if (std::memcmp(Guid.data(), UartFlowControlGuid.data(), 16) == 0 && Data.size() == 4) {
        uint32_t Map = Field<uint32_t>(Data, 0);
        static const char *const Modes[] = {"None", "Hardware", "XonXoff"};
        Out.Put("UartFlowCtrl(");
        if (Map < 3)
          Out.Put(Modes[Map]);
        else
          Out.Hex(Map);
        Out.Put(")");
        return true;
      }
      // The 24 data bytes are a 32-bit value, two 64-bit values and two 16-bit ones. The text
      // moves the first value to the end and shows the 16-bit value at 22 before the topology at
      // 20.
      if (std::memcmp(Guid.data(), SasGuid.data(), 16) == 0 && Data.size() == 24) {
        Out.Put("SAS(").Hex(Field<uint64_t>(Data, 4)).Put(",").Hex(Field<uint64_t>(Data, 12)).Put(",");
        Out.Hex(Field<uint16_t>(Data, 22)).Put(",");
        SasTopologyText(Out, Field<uint16_t>(Data, 20));
        Out.Put(",").Hex(Field<uint32_t>(Data, 0)).Put(")");
        return true;
      }
      VendorText(Out, "VenMsg", B);
      return true;
    }
    case 22:
      if (B.size() < 20) return false;
      // Unlike in the SAS form, the two 8-byte values are shown in stored byte order. The topology
      // comes before the other 16-bit field in the body and after it in the text.
      Out.Put("SasEx(0x").HexBytes(B.subspan(0, 8)).Put(",0x").HexBytes(B.subspan(8, 8)).Put(",");
      Out.Hex(Field<uint16_t>(B, 18)).Put(",");
      SasTopologyText(Out, Field<uint16_t>(B, 16));
      Out.Put(")");
      return true;
    case 19: {
      if (B.size() < 14) return false;
      uint16_t Protocol = Field<uint16_t>(B, 0), Options = Field<uint16_t>(B, 2);
      // The target name takes the rest of the body after 14 fixed bytes and needs no terminator. A
      // comma in it marks the text unsafe, because more arguments follow.
      Out.Put("iSCSI(").CString(B.subspan(14)).Put(",").Hex(Field<uint16_t>(B, 12)).Put(",0x");
      Out.HexBytes(B.subspan(4, 8)).Put(",");
      DigestText(Out, Options & 3);
      Out.Put(",");
      DigestText(Out, (Options >> 2) & 3);
      Out.Put(",");
      // Options packs several fields: bits 0-1 and 2-3 are the digests, bits 10-11 the
      // authentication, and bit 12 picks the CHAP kind. For 0x1002 the digests are CRC32C and
      // None, the authentication bits are 0 and bit 12 is set, giving CHAP_UNI.
      uint16_t Auth = (Options >> 10) & 3;
      if (Auth == 2)
        Out.Put("None");
      else if (Auth == 0)
        Out.Put((Options & 0x1000) ? "CHAP_UNI" : "CHAP_BI");
      else
        Out.Hex(Auth);
      Out.Put(",");
      if (Protocol == 0)
        Out.Put("TCP");
      else
        Out.Hex(Protocol);
      Out.Put(")");
      return true;
    }
    case 23: {
      if (B.size() < 12) return false;
      Out.Put("NVMe(").Hex(Field<uint32_t>(B, 0)).Put(",");
      // The EUI-64 is eight octets in their own order (the first, the company identifier's first
      // octet, at the lowest address, as the namespace's identify data gives them); the text
      // lists them in that order.
      for (size_t Index = 0; Index < 8; ++Index) {
        if (Index != 0) Out.Put("-");
        Out.HexDigits(B[4 + Index], 2);
      }
      Out.Put(")");
      return true;
    }
    // The whole body is the string, so an empty one is accepted as Uri(). Commas are allowed
    // because it is the only argument.
    case 24: Out.Put("Uri(").StringField(B, true).Put(")"); return true;
    case 25:
      if (B.size() < 2) return false;
      Out.Put("UFS(").Hex(B[0]).Put(",").Hex(B[1]).Put(")");
      return true;
    case 26:
      if (B.size() < 1) return false;
      Out.Put("SD(").Hex(B[0]).Put(")");
      return true;
    case 29:
      if (B.size() < 1) return false;
      Out.Put("eMMC(").Hex(B[0]).Put(")");
      return true;
    case 27:
    case 30: {
      // The low-energy form has one more byte after the address, shown as its second argument.
      if (B.size() < (SubType == 27 ? 6u : 7u)) return false;
      Out.Put(SubType == 27 ? "Bluetooth(" : "BluetoothLE(");
      // A Bluetooth device address is stored least significant byte first and shown the other way.
      for (size_t Index = 0; Index < 6; ++Index) Out.HexDigits(B[5 - Index], 2);
      if (SubType == 30) Out.Put(",").Hex(B[6]);
      Out.Put(")");
      return true;
    }
    case 28:
      if (B.size() < 32) return false;
      // A name may fill all 32 bytes without a terminator; the fixed span then ends it.
      Out.Put("Wi-Fi(").CString(B.first(32), true).Put(")");
      return true;
    case 31: {
      // One flag byte is followed by 16-byte slots, at least one, so 33 bytes hold two addresses.
      // An IPv4 address uses only the first four bytes of its slot, and the step stays 16 for both
      // kinds.
      if (B.size() < 17 || (B.size() - 1) % 16 != 0 || B[0] > 1) return false;
      Out.Put("Dns(");
      for (size_t Offset = 1; Offset < B.size(); Offset += 16) {
        if (Offset != 1) Out.Put(",");
        if (B[0])
          Out.Ipv6(B.subspan(Offset, 16));
        else
          Out.Ipv4(B.subspan(Offset, 4));
      }
      Out.Put(")");
      return true;
    }
    default: return false;
  }
}

// Guid must hold 16 bytes. On null the caller writes RamDisk and adds the GUID as an argument,
// since no name stands for it.
const RamDiskForm *FindRamDiskForm(std::span<const uint8_t> Guid) {
  for (const auto &Form : RamDiskForms) {
    if (std::memcmp(Form.Guid.data(), Guid.data(), 16) == 0) return &Form;
  }
  return nullptr;
}

bool MediaText(TextBuilder &Out, uint8_t SubType, std::span<const uint8_t> B, bool DisplayOnly) {
  switch (SubType) {
    case 1: {
      if (B.size() < 38) return false;
      Out.Put("HD(").Dec(Field<uint32_t>(B, 0)).Put(",");
      // Byte 37 says how to read the 16 signature bytes at offset 20: an MBR disk uses the first
      // four as a number, a GPT disk uses all of them as a GUID.
      switch (B[37]) {
        case 1: Out.Put("MBR,0x").HexDigits(Field<uint32_t>(B, 20), 8); break;
        case 2: Out.Put("GPT,").Guid(B.subspan(20, 16)); break;
        default: Out.Hex(B[37]).Put(",0"); break;
      }
      Out.Put(",").Hex(Field<uint64_t>(B, 4)).Put(",").Hex(Field<uint64_t>(B, 12)).Put(")");
      return true;
    }
    case 2:
      if (B.size() < 20) return false;
      Out.Put("CDROM(").Hex(Field<uint32_t>(B, 0));
      if (!DisplayOnly) Out.Put(",").Hex(Field<uint64_t>(B, 4)).Put(",").Hex(Field<uint64_t>(B, 12));
      Out.Put(")");
      return true;
    case 3:
      if (B.size() < 16) return false;
      VendorText(Out, "VenMedia", B);
      return true;
    case 4: {
      // Names are 16-bit characters, so an odd size cannot be one. The name ends at a zero
      // character or at the end of the body.
      if (B.size() % 2 != 0) return false;
      for (size_t Offset = 0; Offset < B.size(); Offset += 2) {
        char16_t Character = Field<uint16_t>(B, Offset);
        if (Character == 0) break;
        // A file name is not in parentheses: the path separators cannot appear in it.
        if (Character == u'/' || Character == u',') Out.Unsafe = true;
        Out.Text.push_back(Character);
      }
      return true;
    }
    case 5:
    case 6:
    case 7:
      if (B.size() < 16) return false;
      Out.Put(SubType == 5 ? "Media(" : SubType == 6 ? "FvFile(" : "Fv(").Guid(B.first(16)).Put(")");
      return true;
    case 8:
      if (B.size() < 20) return false;
      Out.Put("Offset(").Hex(Field<uint64_t>(B, 4)).Put(",").Hex(Field<uint64_t>(B, 12)).Put(")");
      return true;
    case 9: {
      if (B.size() < 34) return false;
      // The type GUID sits between the two 64-bit addresses and the 16-bit instance number at
      // offset 32, which makes 34 bytes in all.
      const RamDiskForm *Form = FindRamDiskForm(B.subspan(16, 16));
      Out.Put(Form ? Form->Name : "RamDisk").Put("(").Hex(Field<uint64_t>(B, 0)).Put(",").Hex(Field<uint64_t>(B, 8));
      Out.Put(",").Dec(Field<uint16_t>(B, 32));
      if (Form == nullptr) Out.Put(",").Guid(B.subspan(16, 16));
      Out.Put(")");
      return true;
    }
    default: return false;
  }
}

bool BbsText(TextBuilder &Out, uint8_t SubType, std::span<const uint8_t> B, bool DisplayOnly) {
  if (SubType != 1 || B.size() < 4) return false;
  uint16_t DeviceType = Field<uint16_t>(B, 0);
  Out.Put("BBS(");
  // Entry 0 of the table is null and must not reach Put, so type 0 is shown as a number like those
  // above 6.
  if (DeviceType >= 1 && DeviceType < std::size(BbsTypeNames))
    Out.Put(BbsTypeNames[DeviceType]);
  else
    Out.Hex(DeviceType);
  Out.Put(",").CString(B.subspan(4));
  if (!DisplayOnly) Out.Put(",").Hex(Field<uint16_t>(B, 2));
  Out.Put(")");
  return true;
}

// Checks only that the text is accepted as a single node, not that it gives the same bytes back. A
// 6-byte Pci node must come back as a 10-byte path, and the minimum of 8 refuses a bare end node.
bool ParsesAsOneNode(uint8_t Type, uint8_t SubType, std::u16string_view Text) {
  auto Path = DevicePathFromText16(Text);
  // One node and the end node: the node's own length plus 4 is the whole path.
  if (!Path || Path->size() < 2 * DevicePathHeaderSize ||
      DevicePathNodeLength(Path->data()) + DevicePathHeaderSize != Path->size()) {
    return false;
  }
  // A file name must come back as a file-path node, not as some node form it happens to spell.
  return !(Type == 4 && SubType == 4) || ((*Path)[0] == 4 && (*Path)[1] == 4);
}

}  // namespace

// Node must hold at least the 4-byte header, which is read unchecked; both DevicePathToText16 and
// the protocol member check it beforehand.
std::u16string DeviceNodeToText16(std::span<const uint8_t> Node, bool DisplayOnly, bool AllowShortcuts) {
  TextBuilder Out;
  uint8_t Type = Node[0], SubType = Node[1];
  auto Body = Node.subspan(DevicePathHeaderSize);
  bool Done = false;
  switch (Type) {
    case 1: Done = HardwareText(Out, SubType, Body); break;
    case 2: Done = AcpiText(Out, SubType, Body, AllowShortcuts); break;
    case 3: Done = MessagingText(Out, SubType, Body, DisplayOnly); break;
    case 4: Done = MediaText(Out, SubType, Body, DisplayOnly); break;
    case 5: Done = BbsText(Out, SubType, Body, DisplayOnly); break;
    case DevicePathEndType:
      // The two end nodes return before the parse-back check, since neither a comma nor an empty
      // string is the text of a node. Any other end sub-type goes to the generic form.
      if (SubType == DevicePathEndInstanceSubType) {
        return u",";
      }
      if (SubType == DevicePathEndEntireSubType) {
        return u"";
      }
      break;
    default: break;
  }
  // Text that would not parse back as this one node (a string field holding a separator, a
  // quote or an unbalanced parenthesis, an empty file name) is shown in the generic form.
  if (Done && (Out.Unsafe || !ParsesAsOneNode(Type, SubType, Out.Text))) {
    Done = false;
  }
  if (!Done) {
    // Done may have been reset after a complete text was written, so the builder must be emptied
    // or the generic form would be appended to the rejected one.
    Out.Text.clear();
    // Type and sub-type are decimal, the body bare hex: type 1, sub-type 99 and the single body
    // byte AA read Path(1,99,AA).
    Out.Put("Path(").Dec(Type).Put(",").Dec(SubType);
    if (!Body.empty()) Out.Put(",").HexBytes(Body);
    Out.Put(")");
  }
  // Text is a member of Out, so a plain return would copy it.
  return std::move(Out.Text);
}

std::optional<std::u16string> DevicePathToText16(std::span<const uint8_t> Path, bool DisplayOnly, bool AllowShortcuts) {
  DevicePathCheck Check = CheckDevicePath(Path);
  if (!Check) {
    return std::nullopt;
  }
  std::u16string Text;
  // True at the start and after each comma, so no slash opens an instance: nodes A and B, an
  // end-of-instance node and C read A/B,C.
  bool AfterSeparator = true;
  // Cutting the path to the checked size drops any bytes after the end node. The walk leaves out
  // the end node itself, so a path of nothing else gives an empty string, not nullopt.
  for (DevicePathNodeView Node : DevicePathNodes(Path.first(Check.Size))) {
    if (Node.IsEndInstance()) {
      Text += u",";
      AfterSeparator = true;
      continue;
    }
    if (!AfterSeparator) {
      Text += u"/";
    }
    Text += DeviceNodeToText16(Node.Bytes, DisplayOnly, AllowShortcuts);
    AfterSeparator = false;
  }
  return Text;
}

std::optional<std::string> DevicePathToText(std::span<const uint8_t> Path, bool DisplayOnly, bool AllowShortcuts) {
  auto Text = DevicePathToText16(Path, DisplayOnly, AllowShortcuts);
  if (!Text) {
    return std::nullopt;
  }
  // Firmware text shown on the host: a lone surrogate in a file name shows as U+FFFD.
  return Emulator::ShownUtf8(*Text);
}
