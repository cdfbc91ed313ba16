#pragma once
// Names learned from the DNS answers a capture shows: each address the answer gives gets the name
// that was asked for, so a host reached through a CNAME chain carries the name the user's
// program looked up, not the CDN's.

#include <vector>

#include "core/names/HostName.h"
#include "core/util/ByteView.h"

namespace quillon {

// The names a DNS response over UDP teaches: every A and AAAA record of class IN in the answer
// section whose owner is the name asked or a name its CNAME chain reaches (class IN, at most 16
// links, loops end it) gives its address the asked name. Nothing for a message that is no
// successful response to a query, or whose question is no host name of class IN.
std::vector<LearnedName> DnsAnswerNames(ByteView message);

// The same for the first segment of DNS over TCP: the messages of `segment`, each behind its
// two-byte length; the message the segment cuts gives the records that arrived whole.
std::vector<LearnedName> DnsTcpAnswerNames(ByteView segment);

}  // namespace quillon
