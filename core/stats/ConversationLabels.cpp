/*
 * Builds the label side of a conversation snapshot: the name of each end, the local programs
 * behind each end, and the merging and sorting that keep those labels beside their rows.
 * PrepareConversations drives it. It resolves names once per address, asks the process attribution
 * for owners in chunks and hands both to the hosts and programs tables. When labels are wanted, it
 * then folds rows that differ only by port and sorts rows and labels together through a
 * permutation. Label texts are stored once in snapshot.Texts through TextPool, with index 0 the
 * empty text, and SnapshotCellText and SnapshotCellDetail read them back by index.
 */
#include "core/stats/ConversationLabels.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/datagram/IpHeader.h"
#include "core/names/ReverseNames.h"
#include "core/processes/ProcessAttribution.h"
#include "core/stats/ConversationTable.h"

namespace quillon {

namespace {

// Owners asked for under one hold of the attribution's lock, so its thread never waits long.
constexpr std::size_t OwnerChunk = 16384;
// Programs named in a row merged over ports, per end; more show as "…".
constexpr std::size_t MaxProgramsPerEnd = 3;

// Only TCP and UDP rows are looked up for owners; the others keep an empty ConversationOwners.
bool HasSockets(std::uint8_t protocol) {
    return protocol == ProtocolTcp || protocol == ProtocolUdp;
}

std::string NameDetail(NameSource source) {
    return source == NameSource::Reverse ? "From a reverse DNS look-up"
                                         : std::string("Learned from ") + NameSourceText(source);
}

// The texts of a snapshot, each kept once.
class TextPool {
  public:
    // Resets the snapshot's texts to one empty entry, so index 0 means no label, which Add also
    // returns for empty text.
    explicit TextPool(std::vector<LabelText>& texts) : texts_(texts) {
        texts_.assign(1, LabelText{});
    }
    // Keyed on text and detail joined by a newline, so one name from two sources gives two
    // entries; a new entry's index is the size before its push.
    std::uint32_t Add(std::string text, std::string detail) {
        if (text.empty())
            return 0;
        const auto [it, added] =
            index_.try_emplace(text + '\n' + detail, static_cast<std::uint32_t>(texts_.size()));
        if (added)
            texts_.push_back({std::move(text), std::move(detail)});
        return it->second;
    }

  private:
    std::vector<LabelText>& texts_;
    std::unordered_map<std::string, std::uint32_t> index_;
};

// The owners of each end a row was merged from, each owner once (by its text).
struct EndOwners {
    std::vector<OwnerRef> Owners;
    bool More = false;

    // Null owners are ignored, and an owner whose Text is already kept is skipped, so many sockets
    // of one program count once. Past three programs, only More is set.
    void Add(const OwnerRef& owner) {
        if (!owner)
            return;
        for (const OwnerRef& known : Owners)
            if (known->Text == owner->Text)
                return;
        if (Owners.size() < MaxProgramsPerEnd)
            Owners.push_back(owner);
        else
            More = true;
    }
    // Programs are joined by commas, with an ellipsis when more were dropped: "a, b, …".
    std::string Text() const {
        std::string text;
        for (const OwnerRef& owner : Owners) {
            text += text.empty() ? "" : ", ";
            text += owner->Text;
        }
        if (More)
            text += ", \u2026";
        return text;
    }
    // Command lines go one per line for the tooltip, skipping owners that have none.
    std::string Detail() const {
        std::string detail;
        for (const OwnerRef& owner : Owners) {
            if (owner->CommandLine.empty())
                continue;
            detail += detail.empty() ? "" : "\n";
            detail += owner->CommandLine;
        }
        return detail;
    }
};

// Both ends known gives "A ↔ B", one end gives that one alone, and none gives empty, which
// TextPool maps to index 0.
std::string Joined(const EndOwners& a, const EndOwners& b) {
    const std::string ta = a.Text();
    const std::string tb = b.Text();
    if (!ta.empty() && !tb.empty())
        return ta + " \u2194 " + tb;
    return ta.empty() ? tb : ta;
}

std::string JoinedDetail(const EndOwners& a, const EndOwners& b) {
    const std::string da = a.Detail();
    const std::string db = b.Detail();
    if (!da.empty() && !db.empty())
        return da + "\n" + db;
    return da.empty() ? db : da;
}

// The owners of every row, asked for in chunks.
std::vector<ConversationOwners> FindOwners(const std::vector<Conversation>& rows,
                                           const ProcessAttribution& owners) {
    // Rows without sockets keep a default entry. Each chunk of up to 16,384 rows collects its
    // socket rows' ends, with `at` holding their row indices so that answers[k] lands on row
    // at[k]. For example, 40,000 rows go as three chunks, the last of 7,232.
    std::vector<ConversationOwners> found(rows.size());
    std::vector<ConversationEnds> ends;
    std::vector<std::size_t> at;
    std::vector<ConversationOwners> answers;
    for (std::size_t from = 0; from < rows.size(); from += OwnerChunk) {
        const std::size_t to = std::min(rows.size(), from + OwnerChunk);
        ends.clear();
        at.clear();
        for (std::size_t i = from; i < to; ++i) {
            if (!HasSockets(rows[i].Protocol))
                continue;
            ends.push_back(EndsOf(rows[i]));
            at.push_back(i);
        }
        owners.FindMany(ends, answers);
        for (std::size_t k = 0; k < at.size(); ++k)
            found[at[k]] = std::move(answers[k]);
    }
    return found;
}

// Ports come last; once they are zeroed, rows with the same ends and protocol sort next to each
// other for the merge.
auto KeyTuple(const Conversation& row) {
    return std::make_tuple(row.AddressA, row.AddressB, row.Protocol, row.PortA, row.PortB);
}

}  // namespace

// The capture's table wins, and the reverse cache is asked only when the table has nothing; an
// empty answer from it counts as unknown. Either source may be null.
std::optional<HostName> NameOf(const IpAddress& address, const NameTable* names,
                               const ReverseNames* reverse) {
    if (names != nullptr) {
        if (std::optional<HostName> learned = names->Find(address))
            return learned;
    }
    if (reverse != nullptr) {
        std::string name = reverse->Known(address);
        if (!name.empty())
            return HostName{std::move(name), NameSource::Reverse};
    }
    return std::nullopt;
}

ConversationEnds EndsOf(const Conversation& row) {
    return {row.Protocol, {row.AddressA, row.PortA}, {row.AddressB, row.PortB}};
}

ConversationEnds PacketEnds(std::uint8_t protocol, const IpAddress& source,
                            std::uint16_t sourcePort, const IpAddress& destination,
                            std::uint16_t destPort, bool* sourceIsB) {
    // As the conversation table orders its ends: by address (IPv4's bytes in order are its
    // number), then by port.
    const bool swap = std::tie(source, sourcePort) > std::tie(destination, destPort);
    // Equal (address, port) pairs do not swap, so the source stays end A.
    if (sourceIsB != nullptr)
        *sourceIsB = swap;
    if (swap)
        return {protocol, {destination, destPort}, {source, sourcePort}};
    return {protocol, {source, sourcePort}, {destination, destPort}};
}

void PrepareConversations(ConversationSnapshot& snapshot, const LabelSources& sources) {
    std::vector<Conversation>& rows = snapshot.Rows;
    const ConversationRequest& request = snapshot.Request;
    const std::size_t n = rows.size();
    TextPool pool(snapshot.Texts);
    snapshot.Labels.clear();
    snapshot.Programs = {};
    snapshot.Hosts = {};

    // Names, once per address each time it comes.
    std::vector<std::uint32_t> nameA;
    std::vector<std::uint32_t> nameB;
    // names[0] is the empty name, so index 0 in nameA and nameB means unknown.
    std::vector<AddressName> names(1);
    // When no source can give a name, nameA and nameB stay empty, which later steps read as no
    // names at all.
    const bool anyNames =
        (sources.Names != nullptr && sources.Names->Size() != 0) || sources.Reverse != nullptr;
    if ((request.Names || request.Hosts) && anyNames) {
        nameA.resize(n);
        nameB.resize(n);
        std::unordered_map<std::string, std::uint32_t> nameIndex;
        // Each distinct name and source is stored once, but NameOf still runs for both ends of
        // every row.
        const auto indexOf = [&](const IpAddress& address) -> std::uint32_t {
            const std::optional<HostName> name = NameOf(address, sources.Names, sources.Reverse);
            if (!name)
                return 0;
            const auto [it, added] =
                nameIndex.try_emplace(name->Name + '\n' + NameSourceText(name->Source),
                                      static_cast<std::uint32_t>(names.size()));
            if (added)
                names.push_back({name->Name, name->Source});
            return it->second;
        };
        for (std::size_t i = 0; i < n; ++i) {
            nameA[i] = indexOf(rows[i].AddressA);
            nameB[i] = indexOf(rows[i].AddressB);
        }
    }
    // Hosts and programs are gathered from the per-port rows before merging, while nameA, nameB
    // and owners still line up with rows.
    if (request.Hosts) {
        snapshot.Hosts = GatherHosts(rows, nameA, nameB, names, snapshot.Limit);
        SortHosts(snapshot.Hosts, static_cast<HostColumn>(request.HostsOrder.Column),
                  request.HostsOrder.Descending);
    }

    std::vector<ConversationOwners> owners;
    // Owners are found while rows still hold their ports, which identify the sockets; without an
    // attribution, no programs table is built.
    if (request.Processes && sources.Owners != nullptr) {
        owners = FindOwners(rows, *sources.Owners);
        snapshot.Programs = GatherPrograms(rows, owners, snapshot.Limit);
        SortPrograms(snapshot.Programs, static_cast<ProgramColumn>(request.ProgramsOrder.Column),
                     request.ProgramsOrder.Descending);
    }

    // Without labels, rows are just arranged by the Order and Labels stays empty, so label cells
    // read as empty text.
    const bool labelled = request.Processes || (request.Names && !nameA.empty());
    if (!labelled) {
        ArrangeConversations(rows, snapshot.Order);
        return;
    }
    // A capture without attribution puts one pooled mark in every Process cell. When programs are
    // not asked for, owners stays empty and every Process is index 0.
    const std::uint32_t noProgram =
        request.Processes && sources.Owners == nullptr ? pool.Add(NoProgramText, "") : 0;

    // Each row's ends, turned to the order the merged row has, then merged: counts added, the
    // owners of each end gathered.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::vector<bool> swapped(n, false);
    // To merge over ports, each row's ports are zeroed and OrderEnds's result is kept in swapped,
    // which later decides which original side end A's owner and name are read from. order is then
    // sorted so that rows sharing one key are adjacent.
    if (!snapshot.Order.SplitPorts) {
        for (Conversation& row : rows) {
            row.PortA = 0;
            row.PortB = 0;
            // The range-for gives only a reference, so the row's index is its offset from
            // rows.data().
            swapped[static_cast<std::size_t>(&row - rows.data())] = OrderEnds(row);
        }
        std::sort(order.begin(), order.end(), [&rows](std::size_t a, std::size_t b) {
            return KeyTuple(rows[a]) < KeyTuple(rows[b]);
        });
    }
    std::vector<Conversation> kept;
    std::vector<ConversationLabels> labels;
    kept.reserve(n);
    labels.reserve(n);
    // Names of the merged row come from its first source row. When that row was swapped, its
    // original B is now end A, so the side read flips (endB != swapped[i]).
    const auto nameOfEnd = [&](std::size_t i, bool endB) -> std::uint32_t {
        if (nameA.empty())
            return 0;
        const bool fromB = endB != swapped[i];
        const AddressName& name = names[fromB ? nameB[i] : nameA[i]];
        return pool.Add(name.Name, name.Name.empty() ? "" : NameDetail(name.Source));
    };
    for (std::size_t k = 0; k < n;) {
        const std::size_t first = order[k];
        Conversation row = rows[first];
        EndOwners a;
        EndOwners b;
        std::size_t next = k;
        do {
            const std::size_t i = order[next];
            if (next != k) {
                row.FirstUs = std::min(row.FirstUs, rows[i].FirstUs);
                row.LastUs = std::max(row.LastUs, rows[i].LastUs);
                row.PacketsAtoB += rows[i].PacketsAtoB;
                row.PacketsBtoA += rows[i].PacketsBtoA;
                row.BytesAtoB += rows[i].BytesAtoB;
                row.BytesBtoA += rows[i].BytesBtoA;
            }
            if (!owners.empty()) {
                a.Add(swapped[i] ? owners[i].B : owners[i].A);
                b.Add(swapped[i] ? owners[i].A : owners[i].B);
            }
            ++next;
        } while (!snapshot.Order.SplitPorts && next < n && rows[order[next]].SameKey(row));
        ConversationLabels label;
        label.NameA = nameOfEnd(first, false);
        label.NameB = nameOfEnd(first, true);
        // The no-program mark, when set, stands in for any owners.
        label.Process = noProgram != 0 ? noProgram : pool.Add(Joined(a, b), JoinedDetail(a, b));
        kept.push_back(row);
        labels.push_back(label);
        k = next;
    }
    // rows now holds the merged rows in step with labels, and kept is emptied to serve as the
    // sort's output buffer.
    rows.swap(kept);
    kept.clear();

    // Sorted through a permutation, so the labels move with their rows.
    const std::vector<LabelText>& texts = snapshot.Texts;
    const ConversationColumn column = snapshot.Order.Column;
    const auto labelOf = [&](std::size_t i) -> const std::string& {
        const ConversationLabels& label = labels[i];
        const std::uint32_t index = column == ConversationColumn::NameA   ? label.NameA
                                    : column == ConversationColumn::NameB ? label.NameB
                                                                          : label.Process;
        return texts[index].Text;
    };
    const bool byLabel = column == ConversationColumn::NameA ||
                         column == ConversationColumn::NameB ||
                         column == ConversationColumn::Process;
    // Label texts decide first, then ConversationLess, which for label columns is the key order;
    // descending swaps the arguments, so ties reverse too.
    const auto less = [&](std::size_t a, std::size_t b) {
        if (byLabel) {
            const std::string& la = labelOf(a);
            const std::string& lb = labelOf(b);
            if (la != lb)
                return la < lb;
        }
        return ConversationLess(column, rows[a], rows[b]);
    };
    order.resize(rows.size());
    std::iota(order.begin(), order.end(), 0);
    if (snapshot.Order.Descending)
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return less(b, a); });
    else
        std::sort(order.begin(), order.end(), less);
    kept.reserve(rows.size());
    snapshot.Labels.reserve(rows.size());
    // Rows and labels are copied out together, so Labels[i] always belongs to Rows[i].
    for (std::size_t i : order) {
        kept.push_back(rows[i]);
        snapshot.Labels.push_back(labels[i]);
    }
    rows.swap(kept);
}

std::string SnapshotCellText(const ConversationSnapshot& snapshot, std::size_t row,
                             ConversationColumn column, CountStyle style) {
    // Indices past Rows address the other-conversations row, and they give empty text when the
    // snapshot has none.
    if (row >= snapshot.Rows.size()) {
        if (!snapshot.Other)
            return {};
        return OtherConversationsCellText(column, *snapshot.Other, style);
    }
    // Label cells read the pooled text when Labels covers the row; anything else goes to
    // ConversationCellText, which leaves label columns empty.
    if (row < snapshot.Labels.size()) {
        const ConversationLabels& label = snapshot.Labels[row];
        switch (column) {
            case ConversationColumn::NameA:
                return snapshot.Texts[label.NameA].Text;
            case ConversationColumn::NameB:
                return snapshot.Texts[label.NameB].Text;
            case ConversationColumn::Process:
                return snapshot.Texts[label.Process].Text;
            default:
                break;
        }
    }
    return ConversationCellText(column, snapshot.Rows[row], style);
}

std::string SnapshotCellDetail(const ConversationSnapshot& snapshot, std::size_t row,
                               ConversationColumn column) {
    // The other-conversations row and unlabelled snapshots reach or pass Labels.size(), so they
    // have no detail.
    if (row >= snapshot.Labels.size())
        return {};
    const ConversationLabels& label = snapshot.Labels[row];
    switch (column) {
        case ConversationColumn::NameA:
            return snapshot.Texts[label.NameA].Detail;
        case ConversationColumn::NameB:
            return snapshot.Texts[label.NameB].Detail;
        case ConversationColumn::Process:
            return snapshot.Texts[label.Process].Detail;
        default:
            return {};
    }
}

}  // namespace quillon
