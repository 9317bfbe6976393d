/*
 * Raises the shared loop's count on construction and lowers it on destruction, one for one, since
 * holds cannot be copied.
 */
#include "Platform/Net/InFlightHold.hpp"

#include "Platform/Net/HttpTransferLoop.hpp"

namespace platform {

InFlightHold::InFlightHold()
{
    HttpTransferLoop::shared().inFlight_.fetch_add(1, std::memory_order_acq_rel);
}

InFlightHold::~InFlightHold()
{
    HttpTransferLoop::shared().inFlight_.fetch_sub(1, std::memory_order_acq_rel);
}

} // namespace platform
