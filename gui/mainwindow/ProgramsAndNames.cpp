/*
 * Links the View menu's switches to a capture's statistics. Apply decides, from the switches and
 * the capture's source, whether the statistics get the attribution engine and the reverse
 * look-ups, making each on first need and stopping or dropping it when switched off. SetSwitches
 * applies at once and signals, while Load only keeps switches and servers until the next
 * SetSwitches or PrepareCapture. ProcessText and NameOf only read what the statistics already
 * hold, turning the record's address texts back into addresses.
 */
#include "gui/mainwindow/ProgramsAndNames.h"

#include <arpa/inet.h>

#include <string>

#include "core/names/ReverseLookup.h"
#include "core/processes/ProcessAttribution.h"
#include "core/stats/ConversationLabels.h"
#include "core/stats/TrafficStats.h"
#include "core/store/TPacketRecord.h"

namespace quillon {

namespace {

// Tries IPv4 first, then IPv6; any other text gives nullopt. The copy gives inet_pton the
// NUL-terminated string a string_view need not hold, and the 16 bytes fit the IPv6 case.
std::optional<IpAddress> AddressFromText(std::string_view text) {
    const std::string copy(text);
    std::uint8_t bytes[16];
    if (inet_pton(AF_INET, copy.c_str(), bytes) == 1)
        return IpAddress::V4({bytes[0], bytes[1], bytes[2], bytes[3]});
    if (inet_pton(AF_INET6, copy.c_str(), bytes) == 1)
        return IpAddress::V6(bytes);
    return std::nullopt;
}

}  // namespace

ProgramsAndNames::ProgramsAndNames(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("ProgramsAndNames"));
}

ProgramsAndNames::~ProgramsAndNames() = default;

void ProgramsAndNames::SetSwitches(const Switches& switches, TrafficStats* stats) {
    // Equal switches change nothing and emit no signal.
    if (switches == switches_)
        return;
    switches_ = switches;
    Apply(stats);
    emit SwitchesChanged();
}

void ProgramsAndNames::Load(const Switches& switches, const QString& servers) {
    // Compared after trimming, so surrounding spaces alone never restart the look-ups.
    if (servers.trimmed() != servers_) {
        servers_ = servers.trimmed();
        reverse_.reset();  // asked anew, of the new servers, when next switched on
    }
    if (switches != switches_) {
        switches_ = switches;
        emit SwitchesChanged();
    }
}

void ProgramsAndNames::PrepareCapture(TrafficStats* stats, Source source) {
    source_ = source;
    if (stats != nullptr)
        stats->SetNamesFromCapture(switches_.NamesFromCapture);
    Apply(stats);
}

void ProgramsAndNames::Apply(TrafficStats* stats) {
    // A file's capture gets neither; a command's gets look-ups but no programs.
    const bool programs = switches_.ProcessColumn && source_ == Source::Adapter;
    if (programs && !owners_)
        owners_ = std::make_shared<ProcessAttribution>();
    const bool lookups = switches_.ReverseLookups && source_ != Source::File;
    // Cleared on every Apply, so it only tells of the latest start; a failed start leaves reverse_
    // null, and the next Apply tries again.
    lookupError_.clear();
    // Made whenever switched on, even for a file's capture, which is then only kept from the
    // statistics.
    if (switches_.ReverseLookups && !reverse_) {
        ReverseLookupOptions options;
        options.Servers = servers_.toStdString();
        auto made = std::make_shared<ReverseLookup>(options);
        std::string error;
        if (made->Start(error))
            reverse_ = std::move(made);
        else
            lookupError_ = QString::fromStdString(error);
    }
    // Whatever is not allowed is handed over as null, taking back what an earlier Apply gave.
    if (stats != nullptr) {
        stats->SetOwners(programs ? owners_ : nullptr);
        stats->SetReverseNames(lookups ? reverse_ : nullptr);
    }
    // Switched off, nothing more is asked: the engine rests, the look-ups end (and start anew when
    // switched on again).
    if (!switches_.ProcessColumn && owners_)
        owners_->Stop();
    if (!switches_.ReverseLookups)
        reverse_.reset();
}

QString ProgramsAndNames::ProcessText(const TPacketRecord& record,
                                      const TrafficStats* stats) const {
    const std::shared_ptr<ProcessAttribution> owners = stats != nullptr ? stats->Owners() : nullptr;
    if (!owners)
        return QString::fromUtf8(NoProgramText);
    // Other protocols get empty text, unlike the "—" shown when no engine is present.
    if (record.Protocol != OwnerProtocolTcp && record.Protocol != OwnerProtocolUdp)
        return {};
    const std::optional<IpAddress> source = AddressFromText(record.SourceIp.view());
    const std::optional<IpAddress> destination = AddressFromText(record.DestIp.view());
    if (!source || !destination)
        return {};
    // PacketEnds may store the packet's source as end B; swapping then puts the packet's source
    // first in the text.
    bool sourceIsB = false;
    const ConversationEnds ends =
        PacketEnds(record.Protocol, *source, static_cast<std::uint16_t>(record.SourcePort),
                   *destination, static_cast<std::uint16_t>(record.DestPort), &sourceIsB);
    std::optional<ConversationOwners> found = owners->Find(ends);
    if (!found)
        return {};
    if (sourceIsB)
        std::swap(found->A, found->B);
    return QString::fromStdString(OwnersText(*found));
}

std::optional<HostName> ProgramsAndNames::NameOf(std::string_view text,
                                                 const TrafficStats* stats) const {
    if (stats == nullptr)
        return std::nullopt;
    const std::optional<IpAddress> address = AddressFromText(text);
    if (!address)
        return std::nullopt;
    return stats->NameOf(*address);
}

QString ProgramsAndNames::NameText(const HostName& name) {
    return QStringLiteral("%1 (%2)").arg(QString::fromStdString(name.Name),
                                         QString::fromLatin1(NameSourceText(name.Source)));
}

}  // namespace quillon
