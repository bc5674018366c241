// Window messages, window search and message boxes (user32).
#include "platform/win32/win32.h"

namespace kfp {
namespace win32 {
namespace {

// Passes the Ui calls on to user32, converting strings and handles and keeping no state. A
// WindowHandle carries an HWND as a number, so it must be at least as wide.
static_assert(sizeof(HWND) <= sizeof(WindowHandle), "window handles must fit");

class Win32Ui : public Ui {
 public:
  uint32_t RegisterWindowMessage(const u16string& name) override {
    return RegisterWindowMessageW(W(name));
  }

  bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wparam,
                   intptr_t lparam) override {
    HWND to = window == kBroadcastWindow ? HWND_BROADCAST : reinterpret_cast<HWND>(window);
    return PostMessageW(to, message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)) !=
           FALSE;
  }

  WindowHandle FindWindow(const u16string& title) override {
    // A null class name matches windows of every class, so the title decides.
    return reinterpret_cast<WindowHandle>(FindWindowW(nullptr, W(title)));
  }

  int MessageBox(const u16string& text, const u16string& caption, uint32_t type,
                 WindowHandle owner) override {
    return MessageBoxW(reinterpret_cast<HWND>(owner), W(text), W(caption), type);
  }
};

}  // namespace

}  // namespace win32

Ui* DefaultUi() {
  static win32::Win32Ui instance;
  return &instance;
}
}  // namespace kfp
