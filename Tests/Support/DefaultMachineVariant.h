// Variants of the default machine's text for end-to-end fixtures that run it from a scratch
// folder.
#pragma once

#include <string>

namespace TestSupport {

// The machine without its boot manager, and an application of the images folder, Name with
// load options Options, in the place of Foyer's entry (the setup application the boot manager
// loads from the firmware volume): a machine without a boot manager starts its applications.
inline std::string ApplicationInsteadOfBootManager(std::string Machine, const std::string &Name,
                                                   const std::string &Options) {
  const std::pair<std::string, std::string> Changes[] = {
      {"[[image]]\nname = \"PlatformBoot\"\ntype = \"boot-manager\"\n"
       "firmware-file = \"050ECAFF-5A4F-43A5-93FA-BB0750BF69D9\"\n",
       ""},
      {"name = \"Foyer\"\ntype = \"application\"\nfirmware-file = \"462CAA21-7614-4503-836E-8AB6F4662331\"\n",
       "name = \"" + Name + "\"\ntype = \"application\"\nload-options = \"" + Options + "\"\n"}};
  for (const auto &[From, To] : Changes) {
    if (const size_t At = Machine.find(From); At != std::string::npos) Machine.replace(At, From.size(), To);
  }
  return Machine;
}

}  // namespace TestSupport
