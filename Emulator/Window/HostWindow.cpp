// The machine's display in a host window; see HostWindow.h.
#include "Window/HostWindow.h"

#include "Console/KeyScript.h"
#include "Console/Screen.h"

#include <SDL.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace Emulator {

namespace {

// SDL is loaded when the first window opens, not linked into emu: it brings some sixty shared
// libraries (X11, Wayland, audio) whose loading and relocation would otherwise cost every emu
// command, headless runs included, more than the whole machine's start.
constexpr const char *SdlLibrary = "libSDL2-2.0.so.0";

struct SdlCalls {
  decltype(&SDL_InitSubSystem) InitSubSystem = nullptr;
  decltype(&SDL_QuitSubSystem) QuitSubSystem = nullptr;
  decltype(&SDL_Quit) Quit = nullptr;
  decltype(&SDL_GetError) GetError = nullptr;
  decltype(&SDL_GetCurrentVideoDriver) GetCurrentVideoDriver = nullptr;
  decltype(&SDL_CreateWindow) CreateWindow = nullptr;
  decltype(&SDL_DestroyWindow) DestroyWindow = nullptr;
  decltype(&SDL_SetWindowSize) SetWindowSize = nullptr;
  decltype(&SDL_CreateRenderer) CreateRenderer = nullptr;
  decltype(&SDL_DestroyRenderer) DestroyRenderer = nullptr;
  decltype(&SDL_CreateTexture) CreateTexture = nullptr;
  decltype(&SDL_DestroyTexture) DestroyTexture = nullptr;
  decltype(&SDL_UpdateTexture) UpdateTexture = nullptr;
  decltype(&SDL_RenderClear) RenderClear = nullptr;
  decltype(&SDL_RenderCopy) RenderCopy = nullptr;
  decltype(&SDL_RenderPresent) RenderPresent = nullptr;
  decltype(&SDL_StartTextInput) StartTextInput = nullptr;
  decltype(&SDL_WaitEventTimeout) WaitEventTimeout = nullptr;
  decltype(&SDL_PollEvent) PollEvent = nullptr;
};

// The SDL functions the window calls, loaded once for the process; nullptr and Error (the
// loader's reason) when SDL is not installed or lacks one of them.
const SdlCalls *LoadSdl(std::string &Error) {
  static SdlCalls Calls;
  static bool Loaded = false;
  static std::string Failure;
  if (!Loaded && Failure.empty()) {
    void *Library = dlopen(SdlLibrary, RTLD_NOW | RTLD_LOCAL);
    bool Bound = Library != nullptr;
    auto Bind = [&](const char *Name, auto &Slot) {
      void *Address = Bound ? dlsym(Library, Name) : nullptr;
      Bound = Address != nullptr;
      // dlsym hands out every symbol as a data pointer; on this platform a function's address
      // converts to and from one without loss.
      Slot = reinterpret_cast<std::remove_reference_t<decltype(Slot)>>(Address);
    };
    Bind("SDL_InitSubSystem", Calls.InitSubSystem);
    Bind("SDL_QuitSubSystem", Calls.QuitSubSystem);
    Bind("SDL_Quit", Calls.Quit);
    Bind("SDL_GetError", Calls.GetError);
    Bind("SDL_GetCurrentVideoDriver", Calls.GetCurrentVideoDriver);
    Bind("SDL_CreateWindow", Calls.CreateWindow);
    Bind("SDL_DestroyWindow", Calls.DestroyWindow);
    Bind("SDL_SetWindowSize", Calls.SetWindowSize);
    Bind("SDL_CreateRenderer", Calls.CreateRenderer);
    Bind("SDL_DestroyRenderer", Calls.DestroyRenderer);
    Bind("SDL_CreateTexture", Calls.CreateTexture);
    Bind("SDL_DestroyTexture", Calls.DestroyTexture);
    Bind("SDL_UpdateTexture", Calls.UpdateTexture);
    Bind("SDL_RenderClear", Calls.RenderClear);
    Bind("SDL_RenderCopy", Calls.RenderCopy);
    Bind("SDL_RenderPresent", Calls.RenderPresent);
    Bind("SDL_StartTextInput", Calls.StartTextInput);
    Bind("SDL_WaitEventTimeout", Calls.WaitEventTimeout);
    Bind("SDL_PollEvent", Calls.PollEvent);
    if (Bound) {
      Loaded = true;
    } else {
      const char *Reason = dlerror();
      Failure = std::string(SdlLibrary) + ": " + (Reason != nullptr ? Reason : "a function is missing");
      if (Library != nullptr) dlclose(Library);
    }
  }
  if (!Loaded) {
    Error = Failure;
    return nullptr;
  }
  return &Calls;
}

}  // namespace

struct HostWindow::Handles {
  const SdlCalls *Sdl = nullptr;
  SDL_Window *Window = nullptr;
  SDL_Renderer *Renderer = nullptr;
  SDL_Texture *Texture = nullptr;
  uint32_t Width = 0;
  uint32_t Height = 0;
  ~Handles() {
    if (Texture != nullptr) Sdl->DestroyTexture(Texture);
    if (Renderer != nullptr) Sdl->DestroyRenderer(Renderer);
    if (Window != nullptr) Sdl->DestroyWindow(Window);
    Sdl->Quit();
  }
};

std::shared_ptr<HostWindow> HostWindow::Open(const std::string &Title, std::string &Error) {
  std::string Problem;
  const SdlCalls *Sdl = LoadSdl(Problem);
  if (Sdl == nullptr) {
    Error = "--window: SDL cannot be loaded (" + Problem + "); install SDL2, or use the terminal or --headless";
    return nullptr;
  }
  if (Sdl->InitSubSystem(SDL_INIT_VIDEO) != 0) {
    Error = std::string("--window: no display to open a window on (") + Sdl->GetError() +
            "); run it on a desktop, or use the terminal or --headless";
    return nullptr;
  }
  // Without a display SDL falls back to a driver that draws nowhere; that counts as a window
  // only when SDL_VIDEODRIVER asks for it by name (tests do).
  const char *Driver = Sdl->GetCurrentVideoDriver();
  const char *Asked = std::getenv("SDL_VIDEODRIVER");
  if (Driver != nullptr && (std::strcmp(Driver, "offscreen") == 0 || std::strcmp(Driver, "dummy") == 0) &&
      (Asked == nullptr || std::strcmp(Asked, Driver) != 0)) {
    Sdl->QuitSubSystem(SDL_INIT_VIDEO);
    Error =
        "--window: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY names one that answers); "
        "run it on a desktop, or use the terminal or --headless";
    return nullptr;
  }
  auto Opened = std::make_unique<Handles>();
  Opened->Sdl = Sdl;
  Opened->Window = Sdl->CreateWindow(Title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 800, 600, 0);
  if (Opened->Window != nullptr) Opened->Renderer = Sdl->CreateRenderer(Opened->Window, -1, 0);
  if (Opened->Renderer == nullptr) {
    Error = std::string("--window: cannot open a window (") + Sdl->GetError() + ")";
    return nullptr;
  }
  Sdl->StartTextInput();
  return std::shared_ptr<HostWindow>(new HostWindow(std::move(Opened)));
}

HostWindow::HostWindow(std::unique_ptr<Handles> Opened) : mHandles(std::move(Opened)) {}
HostWindow::~HostWindow() = default;

void HostWindow::Show(std::span<const uint32_t> Pixels, uint32_t Width, uint32_t Height) {
  if (Width == 0 || Height == 0 || Pixels.size() < size_t(Width) * Height) return;
  Handles &Window = *mHandles;
  const SdlCalls &Sdl = *Window.Sdl;
  if (Window.Texture == nullptr || Width != Window.Width || Height != Window.Height) {
    if (Window.Texture != nullptr) Sdl.DestroyTexture(Window.Texture);
    // Blt pixels are 0x00RRGGBB words: SDL's RGB888 layout.
    Window.Texture = Sdl.CreateTexture(Window.Renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, int(Width),
                                       int(Height));
    if (Window.Texture == nullptr) return;
    Window.Width = Width;
    Window.Height = Height;
    Sdl.SetWindowSize(Window.Window, int(Width), int(Height));
  }
  Sdl.UpdateTexture(Window.Texture, nullptr, Pixels.data(), int(Width * sizeof(uint32_t)));
  Sdl.RenderClear(Window.Renderer);
  Sdl.RenderCopy(Window.Renderer, Window.Texture, nullptr, nullptr);
  Sdl.RenderPresent(Window.Renderer);
}

std::optional<EFI_INPUT_KEY> KeyFromSdlKeycode(int32_t Keycode) {
  struct Entry {
    SDL_Keycode Code;
    uint16_t Scan;
    char16_t Character;
  };
  static constexpr Entry Keys[] = {
      {SDLK_UP, SCAN_UP, 0},
      {SDLK_DOWN, SCAN_DOWN, 0},
      {SDLK_RIGHT, SCAN_RIGHT, 0},
      {SDLK_LEFT, SCAN_LEFT, 0},
      {SDLK_HOME, SCAN_HOME, 0},
      {SDLK_END, SCAN_END, 0},
      {SDLK_INSERT, SCAN_INSERT, 0},
      {SDLK_DELETE, SCAN_DELETE, 0},
      {SDLK_PAGEUP, SCAN_PAGE_UP, 0},
      {SDLK_PAGEDOWN, SCAN_PAGE_DOWN, 0},
      {SDLK_F1, SCAN_F1, 0},
      {SDLK_F2, SCAN_F2, 0},
      {SDLK_F3, SCAN_F3, 0},
      {SDLK_F4, SCAN_F4, 0},
      {SDLK_F5, SCAN_F5, 0},
      {SDLK_F6, SCAN_F6, 0},
      {SDLK_F7, SCAN_F7, 0},
      {SDLK_F8, SCAN_F8, 0},
      {SDLK_F9, SCAN_F9, 0},
      {SDLK_F10, SCAN_F10, 0},
      {SDLK_F11, SCAN_F11, 0},
      {SDLK_F12, SCAN_F12, 0},
      {SDLK_ESCAPE, SCAN_ESC, 0},
      {SDLK_RETURN, SCAN_NULL, u'\r'},
      {SDLK_KP_ENTER, SCAN_NULL, u'\r'},
      {SDLK_TAB, SCAN_NULL, u'\t'},
      {SDLK_BACKSPACE, SCAN_NULL, u'\b'},
  };
  for (const Entry &Each : Keys) {
    if (Each.Code == Keycode) return EFI_INPUT_KEY{Each.Scan, Each.Character};
  }
  return std::nullopt;
}

std::vector<EFI_INPUT_KEY> HostWindow::Poll(std::chrono::milliseconds Timeout) {
  std::vector<EFI_INPUT_KEY> Keys;
  SDL_Event Event;
  // Waits for the first event at most Timeout, then takes whatever else is queued.
  const SdlCalls &Sdl = *mHandles->Sdl;
  for (int Got = Sdl.WaitEventTimeout(&Event, int(Timeout.count())); Got != 0; Got = Sdl.PollEvent(&Event)) {
    switch (Event.type) {
      case SDL_QUIT: mClosed = true; break;
      case SDL_KEYDOWN:
        if (auto Key = KeyFromSdlKeycode(Event.key.keysym.sym)) Keys.push_back(*Key);
        break;
      case SDL_TEXTINPUT: {
        // Text with no UCS-2 form (a character beyond the basic plane) is typed as U+FFFD.
        const std::u16string Text = Utf8ToUcs2(Event.text.text).value_or(std::u16string(1, u'\uFFFD'));
        for (char16_t Character : Text) Keys.push_back(KeyFromCharacter(Character));
        break;
      }
      default: break;
    }
  }
  return Keys;
}

}  // namespace Emulator
