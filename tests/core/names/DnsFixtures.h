/*
 * Builds DNS messages as raw wire bytes for the name tests. Big-endian writers and a text-to-wire
 * name encoder feed a builder that keeps its question and answer sections apart and their counts
 * as they grow. The builder joins them behind a twelve-byte header only in Bytes(), so the header
 * always matches what was added, in any call order. Authority and additional sections are always
 * empty. Names are written as given, with no length checks, so tests can build names a reader must
 * refuse.
 */
#pragma once
// DNS messages built for tests: names as text, where a label "@N" stands for a compression
// pointer to offset N ("www.@12": the label www, then the name at offset 12).

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quillon::test {

// Network byte order, high byte first: 0x1234 is written as 0x12 then 0x34. Only the low 16 bits
// of value reach the output.
inline void PutU16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// High half first, giving the four-byte big-endian form the TTL field takes.
inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    PutU16(out, value >> 16);
    PutU16(out, value & 0xFFFF);
}

inline std::vector<std::uint8_t> WireName(const std::string& name) {
    std::vector<std::uint8_t> out;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        const std::string label = name.substr(start, dot - start);
        // The first character is read only from a non-empty label. An empty label, as from a
        // doubled dot, is written as a lone zero byte.
        if (!label.empty() && label[0] == '@') {
            // Setting the top two bits marks the two bytes as a compression pointer; the number
            // after @ fills the rest.
            PutU16(out, 0xC000 | std::stoul(label.substr(1)));
            return out;
        }
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// The sixteen network-order bytes of an IPv6 text, used as AAAA data and by IpAddress::V6 in the
// tests.
inline std::vector<std::uint8_t> Ipv6Bytes(const char* text) {
    std::vector<std::uint8_t> bytes(16);
    inet_pton(AF_INET6, text, bytes.data());
    return bytes;
}

// Each adding method returns *this so calls chain. Bytes() can be called at any time and leaves
// the builder unchanged.
class DnsBuilder {
  public:
    // A response with RD, RA and RCODE 0; other flags by `flags`.
    explicit DnsBuilder(std::uint16_t flags = 0x8180, std::uint16_t id = 0x1234)
        : flags_(flags), id_(id) {}

    // Type 1 (A) and class 1 (IN) by default. The entry is written as name, type, class, with no
    // TTL or data, as a question has none.
    DnsBuilder& Question(const std::string& name, std::uint16_t type = 1, std::uint16_t cls = 1) {
        const auto wire = WireName(name);
        questions_.insert(questions_.end(), wire.begin(), wire.end());
        PutU16(questions_, type);
        PutU16(questions_, cls);
        ++questionCount_;
        return *this;
    }
    // A resource record: owner, type, class, TTL, then a 16-bit data length taken from
    // data.size(), then the data itself. Callers may pass data of any length, which is how tests
    // build A or AAAA records of the wrong size.
    DnsBuilder& Record(const std::string& owner, std::uint16_t type,
                       const std::vector<std::uint8_t>& data, std::uint16_t cls = 1,
                       std::uint32_t ttl = 300) {
        const auto wire = WireName(owner);
        answers_.insert(answers_.end(), wire.begin(), wire.end());
        PutU16(answers_, type);
        PutU16(answers_, cls);
        PutU32(answers_, ttl);
        PutU16(answers_, static_cast<unsigned>(data.size()));
        answers_.insert(answers_.end(), data.begin(), data.end());
        ++answerCount_;
        return *this;
    }
    DnsBuilder& A(const std::string& owner, std::array<std::uint8_t, 4> address,
                  std::uint16_t cls = 1) {
        // Type 1, with the four address bytes as its data.
        return Record(owner, 1, {address.begin(), address.end()}, cls);
    }
    DnsBuilder& Aaaa(const std::string& owner, const char* address) {
        // Type 28, with the sixteen bytes of the parsed text as its data.
        return Record(owner, 28, Ipv6Bytes(address));
    }
    DnsBuilder& Cname(const std::string& owner, const std::string& target) {
        // Type 5. The target is encoded as a wire name, so it may itself end in an "@N" pointer.
        return Record(owner, 5, WireName(target));
    }
    DnsBuilder& Ptr(const std::string& owner, const std::string& target, std::uint32_t ttl) {
        // Type 12, class IN; the only helper that passes a TTL through.
        return Record(owner, 12, WireName(target), 1, ttl);
    }

    // The header is ID, flags, question count, answer count, then zero authority and additional
    // counts, in six 16-bit fields. The question section therefore starts at offset 12, which is
    // why tests write "@12" to point back at the question name.
    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> out;
        PutU16(out, id_);
        PutU16(out, flags_);
        PutU16(out, questionCount_);
        PutU16(out, answerCount_);
        PutU16(out, 0);
        PutU16(out, 0);
        out.insert(out.end(), questions_.begin(), questions_.end());
        out.insert(out.end(), answers_.begin(), answers_.end());
        return out;
    }

  private:
    std::uint16_t flags_;
    std::uint16_t id_;
    // Written through PutU16, so only their low 16 bits reach the header.
    unsigned questionCount_ = 0;
    unsigned answerCount_ = 0;
    std::vector<std::uint8_t> questions_;
    std::vector<std::uint8_t> answers_;
};

// `message` behind its two-byte length, as DNS over TCP sends it.
inline std::vector<std::uint8_t> TcpFramed(const std::vector<std::uint8_t>& message) {
    std::vector<std::uint8_t> out;
    // Only the low 16 bits of the size are written.
    PutU16(out, static_cast<unsigned>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

}  // namespace quillon::test
