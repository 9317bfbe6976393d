#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

// The calling thread without root's powers to ignore file modes (CAP_DAC_OVERRIDE, and
// CAP_DAC_READ_SEARCH for reading) for a scope, so that a folder or file made read-only refuses
// writing, and one made unreadable refuses reading, as it would a user's own copy. Capabilities are
// per thread: other threads keep theirs, and the powers come back at the end of the scope (they
// stay permitted). A thread that never had them is left as it is.
class ScopedNoAccessOverride {
public:
    ScopedNoAccessOverride()
    {
        if (!read(data_)) {
            return;
        }
        static_assert(CAP_TO_INDEX(CAP_DAC_OVERRIDE) == CAP_TO_INDEX(CAP_DAC_READ_SEARCH));
        const auto bits = CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH);
        if ((data_[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective & bits) == 0) {
            modesBind_ = true;
            return;
        }
        Data dropped = {data_[0], data_[1]};
        dropped[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~bits;
        dropped_ = write(dropped);
        modesBind_ = dropped_;
    }
    ~ScopedNoAccessOverride()
    {
        if (dropped_) {
            write(data_);
        }
    }
    ScopedNoAccessOverride(const ScopedNoAccessOverride&) = delete;
    ScopedNoAccessOverride& operator=(const ScopedNoAccessOverride&) = delete;

    // Whether the file modes now bind this thread: the power was dropped, or never held.
    bool modesBind() const noexcept { return modesBind_; }

private:
    using Data = __user_cap_data_struct[_LINUX_CAPABILITY_U32S_3];

    static bool read(Data& data)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return syscall(SYS_capget, &header, data) == 0;
    }
    static bool write(Data& data)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return syscall(SYS_capset, &header, data) == 0;
    }

    Data data_{};
    bool dropped_ = false;
    bool modesBind_ = false;
};

} // namespace testsupport
