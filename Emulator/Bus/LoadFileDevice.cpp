// Boot agents: a PCI function whose driver makes one Pci(..)/<name> child with the load-file
// protocol, the kind of device that has neither a file system nor a network path.
#include "Bus/Devices.h"

namespace Emulator::Bus {

namespace {

class LoadFileDriver : public PciControllerDriver<LoadFileControllerModel> {
 public:
  const char *Name() const override { return "boot agent"; }

 protected:
  // Base class FF (device fits no class), as the emulated agent's function declares itself.
  bool Accepts(const LoadFileControllerModel &, uint32_t ClassCode) override { return (ClassCode >> 16) == 0xFF; }
  EFI_STATUS StartOn(BusService &Bus, EFI_HANDLE, LoadFileControllerModel &Function, const PathBytes &Parent,
                     StartResult &Result) override {
    std::vector<uint8_t> Name;
    for (char16_t Unit : Function.Name)
      Name.insert(Name.end(), {static_cast<uint8_t>(Unit), static_cast<uint8_t>(Unit >> 8)});
    Name.insert(Name.end(), {0, 0});
    auto Instance = MakeLoadFile(Bus, Function.Image);
    ChildSpec Child;
    Child.DevicePath = PathBytes(Parent).AppendRaw(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Name).Finish();
    Child.Protocols.push_back({&gEfiLoadFileProtocolGuid, &Instance->Protocol});
    Child.Keep.push_back(Instance);
    Result.Children.push_back(std::move(Child));
    return EFI_SUCCESS;
  }
};

}  // namespace

std::unique_ptr<BusDriver> MakeLoadFileDriver() { return std::make_unique<LoadFileDriver>(); }

}  // namespace Emulator::Bus
