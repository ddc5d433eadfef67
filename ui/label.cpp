#include "ui/label.h"

#include "core/exception.h"
#include "core/messages.h"
#include "sys/wide_text.h"

namespace dravenor::ui {

void Label::Create(HWND parent, int controlId, const RECT& bounds, HFONT font, const std::string& caption) {
    caption_ = caption;
    handle_ = ::CreateWindowExW(
        0, L"Static", sys::Widen(caption).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, bounds.left,
        bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), ::GetModuleHandleW(nullptr), nullptr);
    if (!handle_)
        throw core::Exception(core::messages::kCannotCreateWindowPrefix + std::string("a status line: ") +
                              sys::SystemErrorText(::GetLastError()));
    ::SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

void Label::Place(const RECT& bounds, HFONT font) {
    ::SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::MoveWindow(handle_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
}

void Label::SetCaption(const std::string& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    ::SetWindowTextW(handle_, sys::Widen(caption).c_str());
    // The run holds the thread; paint now so the user sees each step as it happens.
    ::UpdateWindow(handle_);
}

}  // namespace dravenor::ui
