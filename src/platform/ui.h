// Windows, window messages and message boxes.
//
// One production instance per backend (DefaultUi), installed as
// Platform::ui.
#ifndef KFP_PLATFORM_UI_H_
#define KFP_PLATFORM_UI_H_

#include <cstdint>

#include "platform/errors.h"

namespace kfp {

using WindowHandle = uintptr_t;
constexpr WindowHandle kBroadcastWindow = 0xFFFF;  // HWND_BROADCAST

class Ui {
 public:
  virtual ~Ui() = default;
  // RegisterWindowMessage: the same name gives the same id in every
  // process; 0 on failure.
  virtual uint32_t RegisterWindowMessage(const u16string& name) = 0;
  virtual bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wparam,
                           intptr_t lparam) = 0;
  // A top-level window with exactly this title; 0 when there is none.
  virtual WindowHandle FindWindow(const u16string& title) = 0;
  // MessageBox: the button id chosen (1 IDOK, 2 IDCANCEL, 6 IDYES, 7 IDNO).
  // `owner` is the window the box belongs to (0: none).
  virtual int MessageBox(const u16string& text, const u16string& caption, uint32_t type,
                         WindowHandle owner = 0) = 0;
};

// Forwards every call to its target; a test overrides one method.
class UiWrapper : public Ui {
 public:
  explicit UiWrapper(Ui* target) : target_(target) {}
  Ui* target() const { return target_; }

  uint32_t RegisterWindowMessage(const u16string& name) override {
    return target_->RegisterWindowMessage(name);
  }
  bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wparam,
                   intptr_t lparam) override {
    return target_->PostMessage(window, message, wparam, lparam);
  }
  WindowHandle FindWindow(const u16string& title) override { return target_->FindWindow(title); }
  int MessageBox(const u16string& text, const u16string& caption, uint32_t type,
                 WindowHandle owner = 0) override {
    return target_->MessageBox(text, caption, type, owner);
  }

 private:
  Ui* target_;
};

// The backend's production instance; lives for the whole process.
Ui* DefaultUi();

}  // namespace kfp

#endif  // KFP_PLATFORM_UI_H_
