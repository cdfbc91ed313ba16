#pragma once
// What the Statistics window reads of the window it belongs to, and the one thing it asks of it:
// the current capture's statistics and counts, the packets in memory with the list's filter, the
// programs-and-names part, showing one conversation in the packet list and following its stream.

#include "core/datagram/IpVersions.h"
#include "core/stats/SourceCounts.h"

class QWidget;

namespace quillon {

class PacketStore;
class ProgramsAndNames;
class TrafficStats;
struct Conversation;
struct FilterSettings;

class StatisticsSource {
  public:
    // The window the Statistics window is a child of.
    virtual QWidget* StatisticsOwner() = 0;
    // The current or last capture's statistics; null before the first capture.
    virtual TrafficStats* CaptureStatistics() const = 0;
    // What the current or last capture's source reported beside the recorded packets.
    virtual SourceCounts CaptureSourceCounts() const = 0;
    // The IP versions of the current or last capture.
    virtual IpVersions CaptureIpVersions() const = 0;
    // The packets in memory and the list's filter, for "Listed packets only".
    virtual const PacketStore& PacketsInMemory() const = 0;
    virtual const FilterSettings& ListFilter() const = 0;
    // True when captures keep their packets in memory.
    virtual bool CapturesToMemory() const = 0;
    // The switches and names of the View menu.
    virtual ProgramsAndNames& ProgramsNames() const = 0;
    // Lists only the conversation `row`; true when the view changed.
    virtual bool ShowConversation(const Conversation& row) = 0;
    // Opens Follow Stream on the first TCP or UDP stream of the conversation `row`.
    virtual void FollowConversation(const Conversation& row) = 0;

  protected:
    ~StatisticsSource() = default;
};

}  // namespace quillon
