/*
 * Empties the token list before the first remover call, so a nested remove() finds nothing left.
 */
#include "TarnwellMacDictation/EscMonitorHandle.hpp"

#include <utility>

namespace tarnwell {

void EscMonitorHandle::remove(const Remover& remover)
{
    if (tokens_.empty()) {
        return;
    }
    const auto taken = std::exchange(tokens_, {});
    for (const auto& token : taken) {
        remover(token);
    }
}

} // namespace tarnwell
