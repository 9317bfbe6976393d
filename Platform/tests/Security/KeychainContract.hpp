#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Platform/Security/Keychain.hpp"

namespace platform::testing {

// Thrown by a backend's `make` when it cannot run on this machine; the test skips with the reason.
struct BackendUnavailable {
    std::string reason;
};

// A keychain under test, empty when made.
struct KeychainBackend {
    std::string name;
    std::function<std::shared_ptr<Keychain>()> make;

    friend void PrintTo(const KeychainBackend& backend, std::ostream* out) { *out << backend.name; }
};

// The rules every keychain keeps; instantiated once per backend.
class KeychainContract : public ::testing::TestWithParam<KeychainBackend> {
protected:
    void SetUp() override;

    std::shared_ptr<Keychain> keychain;
};

std::string backendName(const ::testing::TestParamInfo<KeychainBackend>& info);

} // namespace platform::testing
