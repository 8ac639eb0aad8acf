// The database generator: descriptions it cannot encode are refused with a message that names
// the token, and the decoder refuses damaged images instead of reading outside them.
#include "AlmanacFixture.h"

#include <cstring>

namespace {

// Runs one description through both stages and returns the first error, or an empty string if it
// is accepted. Database is placed ahead of the first space, so its lines still belong to the
// database table. Space S has a GUID and NoGuid has none, which gives the token cases one space of
// either sort.
std::string Refusal(const std::string &Tokens, const std::string &Database = "") {
  std::string Text = "[database]\n" + Database +
                     "\n[[space]]\nname = \"S\"\nguid = \"12345678-1234-1234-1234-123456789ABC\"\n"
                     "[[space]]\nname = \"NoGuid\"\n" +
                     Tokens;
  PcdDatabase::Description Description;
  // Some mistakes can be reported while parsing and others while encoding; the cases do not depend
  // on which stage finds them.
  std::string Error = PcdDatabase::ParseDescription(Text, "refused.toml", Description);
  if (!Error.empty()) return Error;
  PcdDatabase::Encoded Result;
  return PcdDatabase::Encode(Description, Result);
}

// Each description has one thing wrong, for example a default of 256 where UINT8 ends at 255, or
// three default bytes with a maximum size of 2. The SKU cases differ in their reason: SKU 4 is not
// declared, while the VPD token uses the declared SKU 1 and is refused for its storage.
TEST(Generator, RefusesWhatCannotBeEncodedNamingTheToken) {
  struct Case {
    const char *What;
    std::string Tokens;
    std::string Database;
    const char *Expected;  // part of the message
  } Cases[] = {
      {"value too large for its type", "[[token]]\nname = \"Narrow\"\nspace = \"S\"\ntype = \"UINT8\"\ndefault = 256\n",
       "", "token Narrow"},
      {"buffer without a maximum", "[[token]]\nname = \"NoMax\"\nspace = \"S\"\ntype = \"VOID*\"\ndefault = [1]\n", "",
       "token NoMax"},
      {"default above the maximum",
       "[[token]]\nname = \"Big\"\nspace = \"S\"\ntype = \"VOID*\"\ndefault = [1, 2, 3]\nmax_size = 2\n", "",
       "token Big"},
      {"string storage of a number",
       "[[token]]\nname = \"StrNum\"\nspace = \"S\"\ntype = \"UINT32\"\nstorage = \"string\"\n", "", "token StrNum"},
      {"variable-backed without a variable",
       "[[token]]\nname = \"NoVar\"\nspace = \"S\"\ntype = \"UINT32\"\nstorage = \"hii\"\n", "", "token NoVar"},
      {"per-SKU value of an unknown SKU",
       "[[token]]\nname = \"Sku\"\nspace = \"S\"\ntype = \"UINT32\"\nsku = { 4 = 1 }\n", "", "token Sku"},
      {"per-SKU value of VPD",
       "[[token]]\nname = \"VpdSku\"\nspace = \"S\"\ntype = \"UINT32\"\nstorage = \"vpd\"\nsku = { 1 = 1 }\n",
       "sku_ids = [0, 1]", "token VpdSku"},
      {"extended token of a space without GUID",
       "[[token]]\nname = \"ExNoGuid\"\nspace = \"NoGuid\"\nextended = true\nnumber = 1\ntype = \"UINT8\"\n", "",
       "token ExNoGuid"},
      {"unknown token space", "[[token]]\nname = \"Lost\"\nspace = \"Nowhere\"\ntype = \"UINT8\"\n", "", "token Lost"},
      {"the same extended number twice",
       "[[token]]\nname = \"One\"\nspace = \"S\"\nextended = true\nnumber = 1\ntype = \"UINT8\"\n"
       "[[token]]\nname = \"Two\"\nspace = \"S\"\nextended = true\nnumber = 1\ntype = \"UINT8\"\n",
       "", "token Two"},
      {"a global number its place cannot give",
       "[[token]]\nname = \"First\"\nspace = \"S\"\ntype = \"UINT8\"\nnumber = 2\n", "", "token First"},
      {"a token defined twice",
       "[[token]]\nname = \"Twice\"\nspace = \"S\"\ntype = \"UINT8\"\n[[token]]\nname = \"Twice\"\nspace = \"S\"\n"
       "type = \"UINT8\"\n",
       "", "token Twice"},
      {"a PEI token without a PEI part",
       "[[token]]\nname = \"Early\"\nspace = \"S\"\nphase = \"pei\"\ntype = \"UINT8\"\n", "pei_part = false",
       "token Early"},
      {"unknown datum type", "[[token]]\nname = \"Odd\"\nspace = \"S\"\ntype = \"UINT24\"\n", "", "token Odd"},
  };
  for (const Case &Case : Cases) {
    std::string Message = Refusal(Case.Tokens, Case.Database);
    // An accepted description gives an empty message, in which the token name cannot be found, so
    // it fails here too.
    EXPECT_NE(Message.find(Case.Expected), std::string::npos) << Case.What << ": " << Message;
  }
}

// Names with control characters (read from escapes) are written back escaped, so the text a
// description is written as reads again to the same description.
TEST(Generator, WrittenDescriptionsEscapeControlCharacters) {
  // The doubled backslashes leave the escapes for the description parser, so the control
  // characters first exist inside the parsed names.
  const std::string Text =
      "[database]\n[[space]]\nname = \"S\\u0001\"\nguid = \"12345678-1234-1234-1234-123456789ABC\"\n"
      "[[token]]\nname = \"Tab\\tLine\\nEnd\\u007F\\\"\\\\\"\nspace = \"S\\u0001\"\ntype = \"UINT8\"\ndefault = 1\n";
  PcdDatabase::Description First;
  ASSERT_EQ(PcdDatabase::ParseDescription(Text, "control.toml", First), "");
  std::string Written;
  ASSERT_EQ(PcdDatabase::WriteDescription(First, Written), "");
  // Tab and newline must come back in their short forms and 0x7F as a Unicode escape, with the
  // quote and the backslash escaped as well.
  EXPECT_NE(Written.find("\"Tab\\tLine\\nEnd\\u007F\\\"\\\\\""), std::string::npos) << Written;
  PcdDatabase::Description Second;
  ASSERT_EQ(PcdDatabase::ParseDescription(Written, "written.toml", Second), "") << Written;
  std::string Rewritten;
  ASSERT_EQ(PcdDatabase::WriteDescription(Second, Rewritten), "");
  // Comparing the two texts covers the whole description without comparing its fields one by one.
  EXPECT_EQ(Rewritten, Written);
}

TEST(Generator, DecoderRefusesDamagedImages) {
  PcdDatabase::Encoded Good;
  BuildDatabase(kTestDatabase, Good);
  struct Case {
    const char *What;
    // A nonzero Keep shortens the image, and Offset and Value are then ignored.
    size_t Keep;    // bytes of the DXE image kept (0: all)
    size_t Offset;  // field to damage
    uint32_t Value;
  } Cases[] = {
      {"cut inside the header", 40, 0, 0},
      {"token table far outside", 0, 40, 0x7FFFFFF0},
      {"string table far outside", 0, 52, 0x7FFFFFF0},
      {"more extended tokens than tokens", 0, 68, 1},
      {"signature", 0, 0, 0},
  };
  for (const Case &Case : Cases) {
    // Damage goes into a copy, so the cases do not add up.
    PcdDatabase::Images Images = Good.Output;
    if (Case.Keep != 0) {
      // Keeping 40 bytes cuts the image right before the token table offset, which is the field at
      // 40.
      Images.Dxe.resize(Case.Keep);
    } else if (Case.Offset == 68) {
      // Token count 1 with the original extended count.
      Images.Dxe[68] = 1;
      // The count is 16 bits wide, with its low byte at 68 and its high byte at 69. The general
      // 4-byte write would also clear the extended count at 70, and the image would no longer have
      // more extended tokens than tokens.
      Images.Dxe[69] = 0;
    } else {
      std::memcpy(&Images.Dxe[Case.Offset], &Case.Value, 4);
    }
    PcdDatabase::Description Decoded;
    EXPECT_NE(PcdDatabase::Decode(Images, Decoded), "") << Case.What;
  }
}

// Storage past 1 MiB: descriptors use offset bits above the boolean flag (bit 20), which the
// generator never sets for an offset.
TEST_F(AlmanacTest, StorageBeyondOneMebibyteIsAddressed) {
  std::string Text = "[database]\n[[space]]\nname = \"S\"\n";
  // Twenty buffers of 65535 bytes take 1310700 bytes, which is more than the 1048576 of one MiB.
  // The UINT32 token defined after them is the one whose offset is tested.
  for (int Index = 0; Index < 20; Index++) {
    Text += "[[token]]\nname = \"Buffer" + std::to_string(Index) +
            "\"\nspace = \"S\"\ntype = \"VOID*\"\ndefault = [0]\nmax_size = 65535\n";
  }
  Text += "[[token]]\nname = \"Far\"\nspace = \"S\"\ntype = \"UINT32\"\ndefault = 0\n";
  Start(Text);
  // Start can fail without ending this test, and Pcd would then be null below.
  ASSERT_FALSE(HasFatalFailure());
  // The buffers fill the zero area past 1 MiB; the later ones start beyond 2 MiB.
  uint8_t *First = static_cast<uint8_t *>(Pcd->GetPtr(1));
  // No token here belongs to the PEI part, so the first buffer has global number 1. With 19
  // buffers of 65535 bytes before it, the last one starts at least 1245165 bytes after the first.
  uint8_t *Last = static_cast<uint8_t *>(Pcd->GetPtr(T("Buffer19")));
  EXPECT_GT(Last - First, 0x100000);
  // The mark is set before Far is written, so a write that lands on the start of this buffer shows
  // up in the last check.
  Last[0] = 0x77;
  EXPECT_EQ(Pcd->Get32(T("Far")), 0u);
  EXPECT_EQ(Pcd->Set32(T("Far"), 0xABCD1234), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get32(T("Far")), 0xABCD1234u);
  EXPECT_EQ(Last[0], 0x77);  // the neighbouring buffer is untouched
}

}  // namespace
