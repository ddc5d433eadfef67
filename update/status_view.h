#pragma once
// What the update pass shows, and nothing of how: three status lines and the
// gauge's percentage. The window implements it; tests record it.
#include <cstdint>
#include <string>

namespace dravenor::update {

class StatusView {
public:
    virtual ~StatusView() = default;

    // The install line is the one line the pass appends to, so it is read back.
    virtual std::string InstallLine() const = 0;
    virtual void SetInstallLine(const std::string& text) = 0;
    virtual void SetVersionLine(const std::string& text) = 0;
    virtual void SetPatternLine(const std::string& text) = 0;
    // A position for the gauge's range 0..100; values outside it are the gauge's to clamp.
    virtual void SetProgress(std::int32_t position) = 0;
};

}  // namespace dravenor::update
