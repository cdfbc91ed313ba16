#pragma once
// Filter expressions in the pcap-filter language ("udp and not port 53", "net 198.18.0.0/15"),
// compiled and run by libpcap itself. A capture runs one on the link-layer frames (in the kernel
// for an adapter, here for files and streams); the packet list runs one on the stored IP
// datagrams, each taken as a raw IP frame.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/ByteView.h"

struct bpf_program;

namespace quillon {

// Longest expression the capture helper takes on its command line.
inline constexpr std::size_t MaxFilterExpressionBytes = 4096;

// `expression` without the blanks around it; an expression of blanks alone is empty.
std::string TrimmedExpression(std::string_view expression);

// The kernel filter of a capture: `base` alone for an empty `expression`, otherwise
// "(EXPRESSION) and (BASE)". The expression comes first because libpcap's `vlan` keyword moves
// the offsets of everything after it: a base that mentions `vlan` would otherwise make the
// expression read untagged frames four bytes too far.
std::string CombinedCaptureFilter(std::string_view base, std::string_view expression);

// Empty when `expression` may go on the helper's command line, else why not: longer than
// MaxFilterExpressionBytes or holding a control character.
std::string ExpressionArgumentFault(std::string_view expression);

class FilterProgram {
  public:
    // `expression` compiled for frames of libpcap link type `linkType` (DLT_*); nothing, and
    // libpcap's text in `error`, when it does not compile. Names in it are looked up now, which
    // can take as long as the resolver: never call it on the window's thread.
    static std::unique_ptr<FilterProgram> Compile(int linkType, const std::string& expression,
                                                  std::string& error);
    ~FilterProgram();
    FilterProgram(const FilterProgram&) = delete;
    FilterProgram& operator=(const FilterProgram&) = delete;

    // Whether the frame whose captured bytes are `frame`, `wireBytes` long on the link, passes.
    // Never reads beyond `frame`.
    bool Matches(ByteView frame, std::size_t wireBytes) const;

  private:
    FilterProgram();
    std::unique_ptr<bpf_program> program_;
};

// libpcap's text for `expression` on `linkType`, empty when it compiles (an empty expression
// always does). Looks names up as Compile does.
std::string ExpressionFault(int linkType, const std::string& expression);

}  // namespace quillon
