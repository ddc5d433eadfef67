#pragma once
// A top-level window whose static window procedure binds `this` on
// WM_NCCREATE; derived forms handle messages in a member function. Every
// message is handled inside Guarded(): a failure ends that message's handling.
#include <windows.h>

#include <string>

#include "sys/unique_handle.h"

namespace dravenor::ui {

struct FormDescription {
    const wchar_t* className;
    std::string caption;
    int left, top, width, height;  // outer bounds at 96 pixels per inch
    const wchar_t* fontName;
    int fontHeight;  // negative: character height in pixels at 96 pixels per inch
};

class Form {
public:
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    HWND Handle() const noexcept { return handle_; }
    HFONT Font() const noexcept { return font_.Get(); }

    // Positions and sizes from the description are multiplied by Scale(v) =
    // v * scaleNumerator / scaleDenominator (1/1 at 96 pixels per inch).
    int Scale(int value) const noexcept;

    // Close as the close box does: the main form ends the application.
    void Close();

protected:
    explicit Form(const FormDescription& description);
    virtual void OnActivate() {}
    // The scale or font changed (the window moved to a screen of another
    // density): place the controls again with Scale() and Font().
    virtual void LayOutControls() {}
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void CreateFontAndScale(int pixelsPerInch);
    void OnDpiChanged(int pixelsPerInch, const RECT& suggested);
    // The run starts on the first activation only, never again in this process.
    void ActivateOnce();

    HWND handle_ = nullptr;
    const wchar_t* fontName_;
    int fontHeight_;
    sys::UniqueFont font_;
    int scaleNumerator_ = 1;
    int scaleDenominator_ = 1;
    bool activated_ = false;
};

}  // namespace dravenor::ui
