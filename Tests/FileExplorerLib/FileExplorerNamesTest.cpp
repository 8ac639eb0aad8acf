// The extension filter and the joining of path names, as tables of cases: what the explorer
// lists, and that a joined name never climbs above the volume root.
#include <FakeFirmware.h>
#include <FileExplorerNames.h>
#include <HostCpuFixture.h>
#include <Library/MemoryAllocationLib.h>
#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; *Text != 0; Text++) Out.push_back(static_cast<char>(*Text));
  return Out;
}

class FileExplorerNames : public ::testing::Test {
 protected:
  HostCpuFixture Cpu;
  FakeFirmware Firmware;
};

TEST_F(FileExplorerNames, FilterListsNamesWhoseExtensionOccursInTheFilter) {
  struct Case {
    const CHAR16 *Name;
    const CHAR16 *Filter;
    bool Listed;
  };
  const Case Cases[] = {
      {u"BOOTX64.EFI", u".efi", true},                                  // upper-case extension
      {u"shell.efi", u".efi", true},   {u"tool.e", u".efi", true},      // ".e" occurs in ".efi"
      {u"x.", u".efi", true},                                           // "." occurs too
      {u"MAKEFILE", u".efi", true},                                     // no extension
      {u".bashrc", u".efi", true},                                      // a leading dot is no extension
      {u"notes.txt", u".efi", false},  {u"a.efi.txt", u".efi", false},  // the last dot counts
      {u"a.txt.efi", u".efi", true},   {u"big.efis", u".efi", false},   // longer than any match
      {u"notes.txt", nullptr, true},                                    // no filter: every file
      {u"notes.txt", u"", false},      {u"boot.img", u".efi;.img", true},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(FileExplorerNameMatchesFilter(Each.Name, Each.Filter) != FALSE, Each.Listed)
        << Narrow(Each.Name) << " / " << (Each.Filter != nullptr ? Narrow(Each.Filter) : "none");
  }
}

TEST_F(FileExplorerNames, JoiningCollapsesParentAndSelfReferencesInsideTheVolume) {
  struct Case {
    const CHAR16 *First;
    const CHAR16 *Second;
    const char *Joined;
  };
  const Case Cases[] = {
      {u"\\", u"EFI", "\\EFI"},  // no second backslash after the root
      {u"\\EFI", u"BOOT", "\\EFI\\BOOT"},
      {u"\\EFI", u"..", "\\EFI\\.."},  // a trailing ".." is left to the file system
      {u"\\EFI", u".", "\\EFI\\."},
      {u"\\EFI\\..", u"BOOT", "\\BOOT"},  // a component and its parent reference collapse
      {u"\\EFI\\BOOT\\..", u"..", "\\EFI\\.."},
      {u"\\EFI\\.", u"BOOT", "\\EFI\\BOOT"},
      {u"\\A\\B", u"..\\..\\C", "\\C"},            // more than one level at once
      {u"\\", u"..\\..\\..\\ESCAPE", "\\ESCAPE"},  // never above the root
      {u"\\A", u"..\\..\\B\\.\\C", "\\B\\C"},
      {u"\\EFI", u"one\\two", "\\EFI\\one\\two"},
  };
  for (const Case &Each : Cases) {
    CHAR16 *Joined = FileExplorerJoinNames(Each.First, Each.Second);
    ASSERT_NE(Joined, nullptr);
    EXPECT_EQ(Narrow(Joined), Each.Joined) << Narrow(Each.First) << " + " << Narrow(Each.Second);
    FreePool(Joined);
  }
}

TEST_F(FileExplorerNames, LowerCaseChangesOnlyAsciiLetters) {
  CHAR16 Text[] = u".EFI;.Img-\u00c9";
  FileExplorerLowerCase(Text);
  EXPECT_EQ(std::u16string(Text), u".efi;.img-\u00c9");
}

}  // namespace
