/*
 * Copies the session's four counters into a SourceCounts; ReceivedIpv6 and Ipv6NotWritten stay
 * zero here.
 */
#include "core/stats/SourceCounts.h"

#include "core/capture/CaptureSession.h"

namespace quillon {

SourceCounts ReadSourceCounts(const CaptureSession& session) {
    SourceCounts counts;
    counts.Received = session.Received();
    counts.Dropped = session.Dropped();
    counts.Cut = session.Cut();
    counts.Skipped = session.Skipped();
    return counts;
}

}  // namespace quillon
