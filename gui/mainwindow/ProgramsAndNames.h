#pragma once
// The main window's part that tells which program and which host: the View menu's switches (kept
// in quillon.ini), the attribution engine and the reverse look-ups they start, what each capture's
// statistics are given of them, and the texts the packet list and Packet Information show. The
// window's thread never waits for a program or a name here: it reads what is known.

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string_view>

#include "core/names/NameTable.h"

namespace quillon {

class ProcessAttribution;
class ReverseLookup;
class TrafficStats;
struct TPacketRecord;

// The settings of quillon.ini this part keeps.
inline const QString ProcessColumnKey = QStringLiteral("View/ProcessColumn");
inline const QString NamesFromCaptureKey = QStringLiteral("View/NamesFromCapture");
inline const QString ReverseLookupsKey = QStringLiteral("View/ReverseLookups");
inline const QString SourceNameColumnKey = QStringLiteral("View/SourceNameColumn");
inline const QString DestNameColumnKey = QStringLiteral("View/DestNameColumn");
// The servers reverse look-ups ask ("198.18.0.53:53,[2001:db8::53]:53"); empty or missing: the
// resolvers the system is configured with.
inline const QString ReverseLookupServersKey = QStringLiteral("Names/ReverseLookupServers");

// What the Process column's tooltip says.
inline const QString ProcessColumnToolTip = QStringLiteral(
    "The program that owns each end of the conversation on this computer. Very short "
    "connections can be missed: their sockets may be gone before they are looked up.");

class ProgramsAndNames : public QObject {
    Q_OBJECT
  public:
    // Where the current (or last) capture reads from.
    enum class Source { Adapter, File, Command };

    struct Switches {
        bool ProcessColumn = false;
        bool NamesFromCapture = true;
        bool ReverseLookups = false;
        bool SourceNameColumn = false;
        bool DestNameColumn = false;

        bool operator==(const Switches& o) const {
            return ProcessColumn == o.ProcessColumn && NamesFromCapture == o.NamesFromCapture &&
                   ReverseLookups == o.ReverseLookups && SourceNameColumn == o.SourceNameColumn &&
                   DestNameColumn == o.DestNameColumn;
        }
        bool operator!=(const Switches& o) const { return !(*this == o); }
    };

    explicit ProgramsAndNames(QObject* parent = nullptr);
    ~ProgramsAndNames() override;

    const Switches& Current() const { return switches_; }
    // Takes `switches`; what the running capture (whose statistics are `stats`) can take at once
    // it takes: programs and reverse look-ups start or stop, names from the capture wait for the
    // next capture. Emits SwitchesChanged when anything changed.
    void SetSwitches(const Switches& switches, TrafficStats* stats);

    // Takes the switches and the look-up servers that quillon.ini keeps (nothing is applied to
    // a capture until the next SetSwitches or PrepareCapture, as at start).
    void Load(const Switches& switches, const QString& servers);

    // Before a capture from `source` starts: its statistics learn names as switched, and get the
    // programs of an adapter's capture only (a file's or another machine's sockets are not ours)
    // and reverse look-ups for any source but a file (whose names come from the file alone).
    void PrepareCapture(TrafficStats* stats, Source source);
    // The source of the current or last capture.
    Source CaptureSource() const { return source_; }

    // The programs behind the conversation of `record`, its source's first ("curl 812 ↔ nginx
    // 301"); "—" for a capture without programs, empty while none is known.
    QString ProcessText(const TPacketRecord& record, const TrafficStats* stats) const;
    // The name of the address `text` in the capture of `stats`, if one is known.
    std::optional<HostName> NameOf(std::string_view text, const TrafficStats* stats) const;
    // "web.example (HTTP)".
    static QString NameText(const HostName& name);

    // Why reverse look-ups could not start; empty when they did or were not asked for.
    QString LookupError() const { return lookupError_; }
    // The attribution engine and the look-ups, null while switched off (for tests and the bench).
    std::shared_ptr<ProcessAttribution> Attribution() const { return owners_; }
    std::shared_ptr<ReverseLookup> Lookups() const { return reverse_; }

  signals:
    void SwitchesChanged();

  private:
    // Gives `stats` what the switches and the capture's source allow.
    void Apply(TrafficStats* stats);

    Switches switches_;
    Source source_ = Source::Adapter;
    QString servers_;
    QString lookupError_;
    std::shared_ptr<ProcessAttribution> owners_;
    std::shared_ptr<ReverseLookup> reverse_;
};

}  // namespace quillon
