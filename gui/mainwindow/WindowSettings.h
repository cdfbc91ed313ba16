#pragma once
// Quillon's own settings, kept in quillon.ini beside the options file: one value with a group
// per section of the file, and the one place that reads and writes it. A new setting is a member
// of its group here and a line in each of LoadWindowSettings and SaveWindowSettings.

#include <QMap>
#include <QString>
#include <QStringList>
#include <string>

#include "core/datagram/IpVersions.h"
#include "core/flows/FlowExportSettings.h"
#include "core/settings/CaptureLimitSettings.h"
#include "core/view/CharacterText.h"
#include "gui/mainwindow/ProgramsAndNames.h"

namespace quillon {

struct WindowSettings {
    struct CaptureGroup {  // [Capture]
        // The options file says "MS" for the pcap mode; only then does this choice apply.
        bool PcapMode = false;
        IpVersions Versions = IpVersions::V4AndV6;
        CaptureLimitSettings Limits;  // as written; the window clamps what it takes
        bool operator==(const CaptureGroup& o) const {
            return PcapMode == o.PcapMode && Versions == o.Versions && Limits == o.Limits;
        }
    };
    struct CommandsGroup {   // [Commands]
        QStringList Recent;  // the latest first
        bool ThroughShell = false;
        bool operator==(const CommandsGroup& o) const {
            return Recent == o.Recent && ThroughShell == o.ThroughShell;
        }
    };
    struct FilterGroup {                       // [Filter]
        std::string CaptureExpression;         // trimmed
        QStringList CaptureExpressionHistory;  // the latest first
        QString DisplayExpression;
        bool operator==(const FilterGroup& o) const {
            return CaptureExpression == o.CaptureExpression &&
                   CaptureExpressionHistory == o.CaptureExpressionHistory &&
                   DisplayExpression == o.DisplayExpression;
        }
    };
    struct ViewGroup {  // [View], and [Names] that the reverse look-ups ask
        ProgramsAndNames::Switches Switches;
        QString ReverseLookupServers;  // empty: the resolver's own
        CharacterSet Characters = CharacterSet::Cp932;
        bool InfoColumn = true;    // the packet list's "Info" column
        bool ProtocolTree = true;  // the lower area's "Protocol Tree" button
        bool operator==(const ViewGroup& o) const {
            return Switches == o.Switches && ReverseLookupServers == o.ReverseLookupServers &&
                   Characters == o.Characters && InfoColumn == o.InfoColumn &&
                   ProtocolTree == o.ProtocolTree;
        }
    };
    struct WindowGroup {  // [Window]
        bool AskBeforeDiscarding = true;
        QMap<int, int> ListColumnWidths;  // packet list column -> width the user set
        bool operator==(const WindowGroup& o) const {
            return AskBeforeDiscarding == o.AskBeforeDiscarding &&
                   ListColumnWidths == o.ListColumnWidths;
        }
    };
    struct StatisticsGroup {       // [Statistics]
        QString MaxConversations;  // as written; see ConversationLimitFromText
        bool operator==(const StatisticsGroup& o) const {
            return MaxConversations == o.MaxConversations;
        }
    };

    struct StreamsGroup {  // [Streams]
        // As written, in MiB; see StreamLimitsFromText. Empty: the defaults.
        QString StreamLimitMb;
        QString TotalLimitMb;
        bool operator==(const StreamsGroup& o) const {
            return StreamLimitMb == o.StreamLimitMb && TotalLimitMb == o.TotalLimitMb;
        }
    };
    // [FlowExport]: the flows of each capture as IPFIX (Options > "Flow export...").
    FlowExportSettings FlowExport;

    CaptureGroup Capture;
    CommandsGroup Commands;
    FilterGroup Filter;
    ViewGroup View;
    WindowGroup Window;
    StatisticsGroup Statistics;
    StreamsGroup Streams;

    bool operator==(const WindowSettings& o) const {
        return Capture == o.Capture && Commands == o.Commands && Filter == o.Filter &&
               View == o.View && Window == o.Window && Statistics == o.Statistics &&
               Streams == o.Streams && FlowExport == o.FlowExport;
    }
    bool operator!=(const WindowSettings& o) const { return !(*this == o); }
};

// The settings of the quillon.ini at `path`; the defaults for a missing file or key, and for a
// value out of its form.
WindowSettings LoadWindowSettings(const QString& path);
// Writes every setting of `settings` into the quillon.ini at `path` (other keys stay); false
// when the file could not be written.
bool SaveWindowSettings(const QString& path, const WindowSettings& settings);
// The quillon.ini of the folder `dir`.
QString WindowSettingsPath(const QString& dir);

}  // namespace quillon
