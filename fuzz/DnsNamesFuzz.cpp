// Feeds arbitrary bytes to the DNS answer reader, as a UDP message and as the first segment of
// DNS over TCP, and checks that nothing reads beyond them and that every name learned is a kept
// host name.

#include <cstdint>
#include <vector>

#include "core/names/DnsMessage.h"
#include "core/names/DnsNames.h"
#include "core/names/HostName.h"
#include "fuzz/Require.h"

using namespace quillon;
using namespace quillon::fuzz;

namespace {

void RequireKept(const std::vector<LearnedName>& learned) {
    for (const LearnedName& name : learned) {
        Require(name.Source == NameSource::Dns);
        const std::optional<std::string> again = HostNameText(name.Name);
        Require(again && *again == name.Name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView message(data, size);
    RequireKept(DnsAnswerNames(message));
    RequireKept(DnsTcpAnswerNames(message));

    if (const std::optional<DnsResponse> response = ReadDnsResponse(message)) {
        Require(response->Answers.size() <= MaxDnsAnswers);
        for (const DnsRecord& record : response->Answers) {
            Require(record.DataOffset + record.DataLength <= size);
            Require(record.Owner.size() <= 254);
        }
    }
    return 0;
}
