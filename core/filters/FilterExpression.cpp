/*
 * Wraps libpcap's compiler and interpreter. The text helpers trim and vet expressions. Compile
 * turns a trimmed expression into a bpf_program on a dead pcap handle, and Matches runs that
 * program over one frame held in memory. ExpressionFault is Compile used only for its error text.
 */
#include "core/filters/FilterExpression.h"

#include <pcap/pcap.h>

#include <limits>

namespace quillon {

namespace {

// The snap length the programs are compiled for; a frame's own length is checked at run time.
constexpr int CompileSnapLength = 262144;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// Only the six ASCII blanks are trimmed and inner blanks stay, so an expression of blanks alone
// comes back empty.
std::string TrimmedExpression(std::string_view expression) {
    while (!expression.empty() && IsBlank(expression.front())) {
        expression.remove_prefix(1);
    }
    while (!expression.empty() && IsBlank(expression.back())) {
        expression.remove_suffix(1);
    }
    return std::string(expression);
}

std::string CombinedCaptureFilter(std::string_view base, std::string_view expression) {
    const std::string own = TrimmedExpression(expression);
    if (own.empty()) {
        return std::string(base);
    }
    return "(" + own + ") and (" + std::string(base) + ")";
}

// Length is checked first, so an expression that is both too long and holds a control character
// reports its length; tab and newline count as control characters here.
std::string ExpressionArgumentFault(std::string_view expression) {
    if (expression.size() > MaxFilterExpressionBytes) {
        return "the filter expression is longer than " + std::to_string(MaxFilterExpressionBytes) +
               " bytes";
    }
    for (const char c : expression) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return "the filter expression holds a control character";
        }
    }
    return {};
}

FilterProgram::FilterProgram() : program_(std::make_unique<bpf_program>()) {}

FilterProgram::~FilterProgram() {
    pcap_freecode(program_.get());
}

std::unique_ptr<FilterProgram> FilterProgram::Compile(int linkType, const std::string& expression,
                                                      std::string& error) {
    // A dead handle needs no device: it only carries the link type and snap length that
    // pcap_compile uses, and it is closed on both paths.
    pcap_t* dead = pcap_open_dead(linkType, CompileSnapLength);
    if (dead == nullptr) {
        error = "libpcap cannot compile for link type " + std::to_string(linkType);
        return nullptr;
    }
    std::unique_ptr<FilterProgram> filter(new FilterProgram());
    const std::string text = TrimmedExpression(expression);
    // The 1 asks for an optimised program. With PCAP_NETMASK_UNKNOWN, expressions that test IPv4
    // broadcast fail to compile.
    if (pcap_compile(dead, filter->program_.get(), text.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        error = pcap_geterr(dead);
        pcap_close(dead);
        *filter->program_ = bpf_program{};
        return nullptr;
    }
    pcap_close(dead);
    return filter;
}

bool FilterProgram::Matches(ByteView frame, std::size_t wireBytes) const {
    pcap_pkthdr header{};
    constexpr std::size_t most = std::numeric_limits<bpf_u_int32>::max();
    // Both lengths are clamped to 32 bits, and len is raised to caplen when fewer wire bytes than
    // captured are given: a 100-byte frame with wireBytes 60 gets caplen 100 and len 100.
    header.caplen = static_cast<bpf_u_int32>(frame.size() < most ? frame.size() : most);
    header.len = static_cast<bpf_u_int32>(wireBytes < most ? wireBytes : most);
    if (header.len < header.caplen) {
        header.len = header.caplen;
    }
    // The interpreter checks every load against caplen, so it reads only the bytes given.
    return pcap_offline_filter(program_.get(), &header, frame.data()) != 0;
}

std::string ExpressionFault(int linkType, const std::string& expression) {
    // A blank expression returns before compiling, so no names are looked up for it.
    if (TrimmedExpression(expression).empty()) {
        return {};
    }
    std::string error;
    return FilterProgram::Compile(linkType, expression, error) ? std::string() : error;
}

}  // namespace quillon
