#pragma once
// The main window: three status lines, the progress gauge and the HTTP
// client, and the whole update pass as its member functions (bodies in
// update/).
#include <cstdint>
#include <string>

#include "net/http_client.h"
#include "sys/registry.h"
#include "ui/form.h"
#include "ui/gauge.h"
#include "ui/label.h"

namespace dravenor {

inline constexpr char kApplicationTitle[] = "Dravenor自動更新程式";

// Control IDs, so that tests and assistive tools can find the controls.
enum ControlId { kLabel1Id = 101, kLabel2Id = 102, kLabel3Id = 103, kGaugeId = 104 };

class TForm1 : public ui::Form {
public:
    TForm1();

    ui::Label Label1;
    ui::Label Label2;
    ui::Gauge CGauge1;
    ui::Label Label3;
    net::HttpClient IdHTTP1;
    sys::Registry* Registry = nullptr;  // only while the installation check runs
    std::string InstallPath;
    std::int32_t DownloadSize = 0;

    void FormActivate(ui::Form& sender);
    void IdHTTP1Work(net::HttpClient& sender, net::WorkMode workMode, std::int32_t workCount);
    bool CheckInstalled();
    void DownloadToFile(const std::string& url, const std::string& path, std::uint64_t maxBodyBytes);
    std::int32_t GetLatestVersion();
    void UpdatePattern(std::int32_t version);

protected:
    void OnActivate() override { FormActivate(*this); }
    void LayOutControls() override;
};

extern TForm1* Form1;

}  // namespace dravenor
