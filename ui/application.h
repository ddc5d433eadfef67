#pragma once
// The application object: its title on a hidden window (which also owns the
// error box), the main window, the message loop, and what happens to a
// failure that escapes the handling of a message. The hidden window lives
// as long as the application: a close sent to it (as `taskkill` sends one to
// every top-level window) is a close of the main window.
#include <windows.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "ui/window.h"

namespace dravenor::ui {

class Application {
public:
    Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void Initialize();
    void SetTitle(const std::string& title);
    std::string Title() const;  // the hidden window's current text
    HWND Handle() const noexcept { return handle_.Get(); }

    // Shows the main window by the process's show command and runs the loop
    // until the quit request (or a failed GetMessageW). Show commands: 0
    // leaves it hidden; 2, 6 and 7 minimise it without activation; 3
    // maximises it; any other shows it normally.
    void Run(HWND mainWindow);

    using FailureBox = std::function<void(const std::exception&)>;
    // What shows a failure (the program's error box).
    void SetFailureBox(FailureBox box) { failureBox_ = std::move(box); }
    // Shows the failure in the box, modal for the whole application; called
    // for a failed pass and for every exception that escapes a message's
    // handling or the start-up. On the window's thread only.
    void ShowFailure(const std::exception& failure) noexcept;
    bool FailureShown() const noexcept { return failureShown_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    UniqueWindow handle_;
    HWND mainWindow_ = nullptr;  // while the loop runs
    FailureBox failureBox_;
    bool failureShown_ = false;
};

// The application object of the process, which the window layer's callbacks
// report their failures to.
Application& ProcessApplication();

}  // namespace dravenor::ui
