#pragma once

#include "TarnwellCore/Models/Profile.hpp"

#include <QGroupBox>

namespace tarnwell {

// One formatting profile: its name with the format badge, then the applications it is activated
// for, or that it is the catch-all.
class ProfileRowView final : public QGroupBox {
public:
    explicit ProfileRowView(const Profile& profile, QWidget* parent = nullptr);
};

} // namespace tarnwell
