/*
 * Creates a STATIC control and keeps a copy of its text to compare later updates with; Create
 * comes first, since the other methods use the handle it stores.
 */
#include "ui/label.h"

#include "core/exception.h"
#include "core/messages.h"
#include "sys/wide_text.h"

namespace dravenor::ui {

void Label::Create(HWND parent, int controlId, const RECT& bounds, HFONT font, const std::string& text) {
    text_ = text;
    handle_ = ::CreateWindowExW(
        0, L"Static", sys::Widen(text).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, bounds.left,
        bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), ::GetModuleHandleW(nullptr), nullptr);
    if (!handle_)
        throw core::Exception(core::messages::kCannotCreateWindowPrefix + std::string("a status line: ") +
                              sys::SystemErrorText(::GetLastError()));
    ::SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

// The font is set without a redraw, so the move repaints once with both changes. The control does
// not own the font, which must stay alive while it is set here.
void Label::Place(const RECT& bounds, HFONT font) {
    ::SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::MoveWindow(handle_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
}

void Label::SetText(const std::string& text) {
    // Compares with the stored copy, not with the control's current text.
    if (text == text_) return;
    text_ = text;
    ::SetWindowTextW(handle_, sys::Widen(text).c_str());
}

}  // namespace dravenor::ui
