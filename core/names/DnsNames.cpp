/*
 * Turns DNS responses into address-to-name pairs. DnsAnswerNames parses a response and follows
 * CNAME records from the question to collect the names that stand for it. It then gives each A or
 * AAAA address owned by one of those names the name that was asked. DnsTcpAnswerNames splits a TCP
 * segment into its length-prefixed messages and runs each one through DnsAnswerNames.
 */
#include "core/names/DnsNames.h"

#include <algorithm>
#include <string>

#include "core/names/DnsMessage.h"

namespace quillon {

namespace {

constexpr int MaxChainLinks = 16;
constexpr int MaxTcpMessages = 16;

bool IsIn(const std::vector<DnsWireName>& names, const DnsWireName& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The asked name and the names its CNAME chain reaches, in chain order.
std::vector<DnsWireName> ChainNames(ByteView message, const DnsResponse& response) {
    // Each link takes the first IN CNAME owned by the last name. A question a with CNAMEs a→b and
    // b→c gives {a, b, c}. The chain ends when no alias is found, a target does not read, a name
    // repeats, or 16 links are taken.
    std::vector<DnsWireName> names{response.Question};
    for (int link = 0; link < MaxChainLinks; ++link) {
        const auto alias = std::find_if(
            response.Answers.begin(), response.Answers.end(), [&](const DnsRecord& record) {
                return record.Type == DnsTypeCname && record.Class == DnsClassIn &&
                       record.Owner == names.back();
            });
        if (alias == response.Answers.end())
            break;
        DnsWireName target;
        // The view is cut at the record's end but starts at the message start. The target's labels
        // cannot run past its data, while pointers back into earlier bytes still resolve.
        const ByteView data = message.First(alias->DataOffset + alias->DataLength);
        // The target's own labels must lie inside the record; pointers may reach back.
        if (!ReadDnsName(data, alias->DataOffset, target) || IsIn(names, target))
            break;
        names.push_back(std::move(target));
    }
    return names;
}

}  // namespace

std::vector<LearnedName> DnsAnswerNames(ByteView message) {
    std::vector<LearnedName> learned;
    const std::optional<DnsResponse> response = ReadDnsResponse(message);
    if (!response || response->QuestionClass != DnsClassIn)
        return learned;
    const std::optional<std::string> asked = DnsNameText(response->Question);
    if (!asked)
        return learned;
    const std::vector<DnsWireName> names = ChainNames(message, *response);
    for (const DnsRecord& record : response->Answers) {
        // Records owned by names outside the chain are skipped, as are A or AAAA records whose
        // data length is wrong.
        if (record.Class != DnsClassIn || !IsIn(names, record.Owner))
            continue;
        const std::uint8_t* data = message.data() + record.DataOffset;
        if (record.Type == DnsTypeA && record.DataLength == 4)
            learned.push_back(
                {IpAddress::V4({data[0], data[1], data[2], data[3]}), *asked, NameSource::Dns});
        else if (record.Type == DnsTypeAaaa && record.DataLength == 16)
            learned.push_back({IpAddress::V6(data), *asked, NameSource::Dns});
    }
    return learned;
}

std::vector<LearnedName> DnsTcpAnswerNames(ByteView segment) {
    std::vector<LearnedName> learned;
    std::size_t pos = 0;
    // Each message is found behind its two-byte length. When the slice comes out shorter than that
    // length, the segment cut the message: its whole records still count, and reading stops.
    for (int i = 0; i < MaxTcpMessages && pos + 2 <= segment.size(); ++i) {
        const std::size_t length = segment.U16(pos);
        const ByteView message = segment.Slice(pos + 2, pos + 2 + length);
        std::vector<LearnedName> names = DnsAnswerNames(message);
        learned.insert(learned.end(), names.begin(), names.end());
        if (message.size() < length)
            break;
        pos += 2 + length;
    }
    return learned;
}

}  // namespace quillon
