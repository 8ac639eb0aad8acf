// The registry of [[device]] kinds: what a device-kind subsystem (bus, console, storage, SMBIOS)
// needs from the machine description. The machine-description parser depends on it, not the
// other way round, so a device kind never sees the parser. Header-only.
#pragma once

#include <toml++/toml.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Emulator {

class Platform;

// The kinds of [[device]] a machine may name. Each subsystem that implements a device kind
// registers it: Check validates the entry's fields when the file is read (an error names the
// field), Build creates the device on a platform at start-up.
class DeviceKinds {
 public:
  using Check = std::function<bool(const toml::table &Entry, std::string &Error)>;
  using Build = std::function<bool(Platform &Machine, const toml::table &Entry, std::string &Error)>;
  void Register(std::string Kind, Check Checker, Build Builder) {
    mKinds[std::move(Kind)] = {std::move(Checker), std::move(Builder)};
  }
  const Check *FindCheck(std::string_view Kind) const {
    auto It = mKinds.find(Kind);
    return It != mKinds.end() ? &It->second.first : nullptr;
  }
  const Build *FindBuild(std::string_view Kind) const {
    auto It = mKinds.find(Kind);
    return It != mKinds.end() ? &It->second.second : nullptr;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> Names;
    for (auto &[Name, Entry] : mKinds) Names.push_back(Name);
    return Names;
  }

 private:
  std::map<std::string, std::pair<Check, Build>, std::less<>> mKinds;
};

}  // namespace Emulator
