#pragma once

namespace platform {

// The four calls of a keychain, as tests name them.
enum class KeychainOperation {
    add,
    copyMatching,
    update,
    deleteItems,
};

} // namespace platform
