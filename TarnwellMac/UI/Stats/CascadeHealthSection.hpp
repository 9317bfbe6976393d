#pragma once

#include "Platform/Foundation/Dates.hpp"
#include "TarnwellMac/UI/Stats/CascadeProviderStatus.hpp"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace tarnwell {

// The clean-up providers' last health check: a dot, the name and the latency or error per
// provider, then when the check ran, kept current while shown.
class CascadeHealthSection final : public QWidget {
public:
    using Now = std::function<platform::Dates::TimePoint()>;

    explicit CascadeHealthSection(Now now, QWidget* parent = nullptr);

    void setStatuses(const std::vector<CascadeProviderStatus>& statuses,
                     std::optional<platform::Dates::TimePoint> lastChecked);

private:
    void showFooter();

    Now now_;
    QVBoxLayout* rows_;
    QLabel* footer_;
    std::optional<platform::Dates::TimePoint> lastChecked_;
    QTimer ticker_;
};

} // namespace tarnwell
