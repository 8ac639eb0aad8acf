// A renderer that hands every change of a screen to several renderers (the host terminal and
// the frame buffer both mirror the machine's display).
#pragma once

#include "Console/Screen.h"

#include <algorithm>
#include <vector>

namespace Emulator {

class RendererFanOut : public ScreenRenderer {
 public:
  void Add(ScreenRenderer &Renderer) { mRenderers.push_back(&Renderer); }
  void Remove(ScreenRenderer &Renderer) { std::erase(mRenderers, &Renderer); }
  bool Empty() const { return mRenderers.empty(); }

  void Resized(uint32_t Columns, uint32_t Rows) override {
    for (ScreenRenderer *Each : mRenderers) Each->Resized(Columns, Rows);
  }
  void CellsChanged(uint32_t Row, uint32_t Column, uint32_t Count) override {
    for (ScreenRenderer *Each : mRenderers) Each->CellsChanged(Row, Column, Count);
  }
  void ScrolledUp() override {
    for (ScreenRenderer *Each : mRenderers) Each->ScrolledUp();
  }
  void CursorChanged(uint32_t Column, uint32_t Row, bool Visible) override {
    for (ScreenRenderer *Each : mRenderers) Each->CursorChanged(Column, Row, Visible);
  }
  void Flush() override {
    for (ScreenRenderer *Each : mRenderers) Each->Flush();
  }

 private:
  std::vector<ScreenRenderer *> mRenderers;
};

}  // namespace Emulator
