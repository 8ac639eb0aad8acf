// The machine's display in a host window; see HostWindow.h.
#include "Window/HostWindow.h"

#include "Console/KeyScript.h"
#include "Console/Screen.h"

#include <SDL.h>

#include <cstring>

namespace Emulator {

struct HostWindow::Handles {
  SDL_Window *Window = nullptr;
  SDL_Renderer *Renderer = nullptr;
  SDL_Texture *Texture = nullptr;
  uint32_t Width = 0;
  uint32_t Height = 0;
  ~Handles() {
    if (Texture != nullptr) SDL_DestroyTexture(Texture);
    if (Renderer != nullptr) SDL_DestroyRenderer(Renderer);
    if (Window != nullptr) SDL_DestroyWindow(Window);
    SDL_Quit();
  }
};

std::shared_ptr<HostWindow> HostWindow::Open(const std::string &Title, std::string &Error) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    Error = std::string("--window: no display to open a window on (") + SDL_GetError() +
            "); run it on a desktop, or use the terminal or --headless";
    return nullptr;
  }
  // Without a display SDL falls back to a driver that draws nowhere; that counts as a window
  // only when SDL_VIDEODRIVER asks for it by name (tests do).
  const char *Driver = SDL_GetCurrentVideoDriver();
  const char *Asked = SDL_getenv("SDL_VIDEODRIVER");
  if (Driver != nullptr && (std::strcmp(Driver, "offscreen") == 0 || std::strcmp(Driver, "dummy") == 0) &&
      (Asked == nullptr || std::strcmp(Asked, Driver) != 0)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    Error =
        "--window: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY names one that answers); "
        "run it on a desktop, or use the terminal or --headless";
    return nullptr;
  }
  auto Opened = std::make_unique<Handles>();
  Opened->Window = SDL_CreateWindow(Title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 800, 600, 0);
  if (Opened->Window != nullptr) Opened->Renderer = SDL_CreateRenderer(Opened->Window, -1, 0);
  if (Opened->Renderer == nullptr) {
    Error = std::string("--window: cannot open a window (") + SDL_GetError() + ")";
    return nullptr;
  }
  SDL_StartTextInput();
  return std::shared_ptr<HostWindow>(new HostWindow(std::move(Opened)));
}

HostWindow::HostWindow(std::unique_ptr<Handles> Opened) : mHandles(std::move(Opened)) {}
HostWindow::~HostWindow() = default;

void HostWindow::Show(std::span<const uint32_t> Pixels, uint32_t Width, uint32_t Height) {
  if (Width == 0 || Height == 0 || Pixels.size() < size_t(Width) * Height) return;
  Handles &Window = *mHandles;
  if (Window.Texture == nullptr || Width != Window.Width || Height != Window.Height) {
    if (Window.Texture != nullptr) SDL_DestroyTexture(Window.Texture);
    // Blt pixels are 0x00RRGGBB words: SDL's RGB888 layout.
    Window.Texture = SDL_CreateTexture(Window.Renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, int(Width),
                                       int(Height));
    if (Window.Texture == nullptr) return;
    Window.Width = Width;
    Window.Height = Height;
    SDL_SetWindowSize(Window.Window, int(Width), int(Height));
  }
  SDL_UpdateTexture(Window.Texture, nullptr, Pixels.data(), int(Width * sizeof(uint32_t)));
  SDL_RenderClear(Window.Renderer);
  SDL_RenderCopy(Window.Renderer, Window.Texture, nullptr, nullptr);
  SDL_RenderPresent(Window.Renderer);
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
  for (int Got = SDL_WaitEventTimeout(&Event, int(Timeout.count())); Got != 0; Got = SDL_PollEvent(&Event)) {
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
