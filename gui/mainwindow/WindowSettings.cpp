/*
 * Moves WindowSettings to and from an INI file through QSettings. Keys are written as
 * "Group/Name", which the INI format stores under a [Group] section. Loading starts from a
 * default-constructed WindowSettings and overwrites each member from its key, so a missing file or
 * key keeps the default. Each malformed value falls back on its own, except the flow export group,
 * which is kept or reset as a whole. Saving writes every member, some text settings only when
 * non-empty, then flushes and reports whether the write succeeded.
 */
#include "gui/mainwindow/WindowSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "core/filters/FilterExpression.h"
#include "gui/statistics/StatisticsSettings.h"
#include "gui/widgets/ExpressionTexts.h"

namespace quillon {
namespace {

// Loading and saving share these keys. Renaming one means values already stored under the old name
// are no longer read.
const QString PcapModeKey = QStringLiteral("Capture/PcapMode");
const QString IpVersionsKey = QStringLiteral("Capture/IpVersions");
const QString UpToGbKey = QStringLiteral("Capture/UpToGb");
const QString MemoryGbKey = QStringLiteral("Capture/MemoryGb");
const QString KeepNewestKey = QStringLiteral("Capture/KeepNewest");
const QString RotateMbKey = QStringLiteral("Capture/RotateMb");
const QString RotateMinutesKey = QStringLiteral("Capture/RotateMinutes");
const QString RotateFilesKey = QStringLiteral("Capture/RotateFiles");
const QString RecentCommandsKey = QStringLiteral("Commands/Recent");
const QString ThroughShellKey = QStringLiteral("Commands/ThroughShell");
const QString CaptureExpressionKey = QStringLiteral("Filter/CaptureExpression");
const QString CaptureExpressionHistoryKey = QStringLiteral("Filter/CaptureExpressionHistory");
const QString DisplayExpressionKey = QStringLiteral("Filter/DisplayExpression");
const QString CharactersKey = QStringLiteral("View/Characters");
const QString InfoColumnKey = QStringLiteral("View/InfoColumn");
const QString ProtocolTreeKey = QStringLiteral("View/ProtocolTree");
const QString AskBeforeDiscardingKey = QStringLiteral("Window/AskBeforeDiscarding");
const QString ListColumnWidthsKey = QStringLiteral("Window/ListColumnWidths");
const QString FlowExportKey = QStringLiteral("FlowExport/Enabled");
const QString FlowHostKey = QStringLiteral("FlowExport/Host");
const QString FlowPortKey = QStringLiteral("FlowExport/Port");
const QString FlowTransportKey = QStringLiteral("FlowExport/Transport");
const QString FlowIdleKey = QStringLiteral("FlowExport/IdleSeconds");
const QString FlowActiveKey = QStringLiteral("FlowExport/ActiveSeconds");
const QString FlowMaxFlowsKey = QStringLiteral("FlowExport/MaxFlows");
const QString FlowDomainKey = QStringLiteral("FlowExport/ObservationDomain");

// A width the list takes from the file: a column from 0 and a width a screen can show.
constexpr int MaxColumnWidth = 10000;

// An absent key yields `fallback` through value(). A stored text that does not parse as an
// integer, such as "abc", also yields `fallback`, because toInt reports failure.
std::int32_t IntValue(const QSettings& settings, const QString& key, std::int32_t fallback) {
    bool ok = false;
    const int value = settings.value(key, fallback).toInt(&ok);
    return ok ? value : fallback;
}

}  // namespace

// For example, a `dir` of "cfg" gives "cfg/quillon.ini".
QString WindowSettingsPath(const QString& dir) {
    return QDir(dir).filePath(QStringLiteral("quillon.ini"));
}

WindowSettings LoadWindowSettings(const QString& path) {
    WindowSettings loaded;
    // With no file, the result is exactly the default-constructed settings.
    if (!QFileInfo::exists(path))
        return loaded;
    const QSettings settings(path, QSettings::IniFormat);

    WindowSettings::CaptureGroup& capture = loaded.Capture;
    capture.PcapMode = settings.value(PcapModeKey, false).toBool();
    const QString versions = settings.value(IpVersionsKey).toString();
    // Only the exact text "4" selects IPv4 only. "46", as saving writes it, an absent key, or any
    // other text keeps the default of both versions.
    if (versions == QStringLiteral("4"))
        capture.Versions = IpVersions::V4Only;
    CaptureLimitSettings& limits = capture.Limits;
    // Each limit falls back to its own default. No clamping happens here.
    limits.UpToGb = settings.value(UpToGbKey, limits.UpToGb).toBool();
    limits.MemoryGb = IntValue(settings, MemoryGbKey, limits.MemoryGb);
    limits.KeepNewest = settings.value(KeepNewestKey, limits.KeepNewest).toBool();
    limits.RotateMb = IntValue(settings, RotateMbKey, limits.RotateMb);
    limits.RotateMinutes = IntValue(settings, RotateMinutesKey, limits.RotateMinutes);
    limits.RotateFiles = IntValue(settings, RotateFilesKey, limits.RotateFiles);

    loaded.Commands.Recent = settings.value(RecentCommandsKey).toStringList();
    loaded.Commands.ThroughShell = settings.value(ThroughShellKey, false).toBool();

    loaded.Filter.CaptureExpression =
        TrimmedExpression(settings.value(CaptureExpressionKey).toString().toStdString());
    // The history is cut to its first CaptureExpressionHistoryLength entries. Since the latest
    // comes first, the oldest ones are dropped.
    loaded.Filter.CaptureExpressionHistory = settings.value(CaptureExpressionHistoryKey)
                                                 .toStringList()
                                                 .mid(0, CaptureExpressionHistoryLength);
    loaded.Filter.DisplayExpression = settings.value(DisplayExpressionKey).toString();

    ProgramsAndNames::Switches& switches = loaded.View.Switches;
    switches.ProcessColumn = settings.value(ProcessColumnKey, false).toBool();
    // Names from the capture default to on; the other switches default to off.
    switches.NamesFromCapture = settings.value(NamesFromCaptureKey, true).toBool();
    switches.ReverseLookups = settings.value(ReverseLookupsKey, false).toBool();
    switches.SourceNameColumn = settings.value(SourceNameColumnKey, false).toBool();
    switches.DestNameColumn = settings.value(DestNameColumnKey, false).toBool();
    loaded.View.ReverseLookupServers = settings.value(ReverseLookupServersKey).toString().trimmed();
    loaded.View.Characters =
        CharacterSetFromName(settings.value(CharactersKey).toString().toStdString());
    loaded.View.InfoColumn = settings.value(InfoColumnKey, true).toBool();
    loaded.View.ProtocolTree = settings.value(ProtocolTreeKey, true).toBool();

    loaded.Window.AskBeforeDiscarding = settings.value(AskBeforeDiscardingKey, true).toBool();
    // "COLUMN=WIDTH" for each packet list column whose width the user set.
    for (const QString& pair : settings.value(ListColumnWidthsKey).toStringList()) {
        // Each entry is checked on its own. "5=140" gives column 5 a width of 140. "=140", "5=",
        // "-1=80", "7=0" and "3=20000" are all skipped. Everything after the first '=' is parsed,
        // so "5=1=2" fails as a number. Columns beyond the list's count pass here, and
        // SizeListColumns skips them when it applies the widths.
        bool columnOk = false;
        bool widthOk = false;
        const int column = pair.section(QLatin1Char('='), 0, 0).toInt(&columnOk);
        const int width = pair.section(QLatin1Char('='), 1).toInt(&widthOk);
        if (columnOk && widthOk && column >= 0 && width > 0 && width < MaxColumnWidth)
            loaded.Window.ListColumnWidths.insert(column, width);
    }

    // Kept as trimmed text and parsed later by its users.
    loaded.Statistics.MaxConversations = settings.value(MaxConversationsKey).toString().trimmed();
    loaded.Streams.StreamLimitMb =
        settings.value(QStringLiteral("Streams/StreamLimitMb")).toString().trimmed();
    loaded.Streams.TotalLimitMb =
        settings.value(QStringLiteral("Streams/TotalLimitMb")).toString().trimmed();

    // A value out of its form turns export off (with every flow setting at its default), so no
    // flow goes where the user did not mean it to.
    FlowExportSettings flows;
    // Supplies the fallback for each flow key, and is the whole replacement when anything is out
    // of form.
    const FlowExportSettings defaults;
    bool inForm = true;
    flows.Enabled = settings.value(FlowExportKey, false).toBool();
    flows.Host = settings.value(FlowHostKey, QString::fromStdString(defaults.Host))
                     .toString()
                     .trimmed()
                     .toStdString();
    // The port is cast before the range check takes effect. For example, 70000 casts to 4464, but
    // inForm is already false, so the group is reset.
    const std::int32_t port = IntValue(settings, FlowPortKey, defaults.Port);
    inForm = inForm && port >= 1 && port <= 65535;
    flows.Port = static_cast<std::uint16_t>(port);
    // An absent key counts as "udp". Any other spelling, such as "UDP", marks the group out of
    // form.
    const QString transport = settings.value(FlowTransportKey, QStringLiteral("udp")).toString();
    inForm = inForm && (transport == QStringLiteral("udp") || transport == QStringLiteral("tcp"));
    flows.Transport = transport == QStringLiteral("tcp") ? FlowTransport::Tcp : FlowTransport::Udp;
    // An absent key takes the default. A present key that is not a number reads as 0.
    flows.IdleSeconds = IntValue(settings, FlowIdleKey, 0);
    flows.IdleSeconds = settings.contains(FlowIdleKey) ? flows.IdleSeconds : defaults.IdleSeconds;
    flows.ActiveSeconds = settings.contains(FlowActiveKey) ? IntValue(settings, FlowActiveKey, 0)
                                                           : defaults.ActiveSeconds;
    bool ok = true;
    const qulonglong maxFlows =
        settings.value(FlowMaxFlowsKey, static_cast<qulonglong>(defaults.MaxFlows))
            .toULongLong(&ok);
    // `ok` must be taken into inForm here, before the domain read reuses it.
    inForm = inForm && ok;
    flows.MaxFlows = static_cast<std::size_t>(maxFlows);
    const qulonglong domain = settings.value(FlowDomainKey, 0).toULongLong(&ok);
    // The domain must fit in 32 bits. For example, 4294967296 is rejected. An absent key gives 0.
    inForm = inForm && ok && domain <= 0xffffffffULL;
    flows.ObservationDomain = static_cast<std::uint32_t>(domain);
    // On either failure, every field is replaced, host and port included, not only the bad one.
    if (!inForm || !FlowExportSettingsProblem(flows).empty())
        flows = defaults;  // off
    loaded.FlowExport = flows;
    return loaded;
}

// QSettings rewrites only the keys set here, so other keys in the file stay.
bool SaveWindowSettings(const QString& path, const WindowSettings& saved) {
    QSettings settings(path, QSettings::IniFormat);

    const WindowSettings::CaptureGroup& capture = saved.Capture;
    settings.setValue(PcapModeKey, capture.PcapMode);
    // Written as "4" or "46". Loading treats only "4" specially, so both values survive a round
    // trip.
    settings.setValue(IpVersionsKey, capture.Versions == IpVersions::V4Only ? QStringLiteral("4")
                                                                            : QStringLiteral("46"));
    settings.setValue(UpToGbKey, capture.Limits.UpToGb);
    settings.setValue(MemoryGbKey, capture.Limits.MemoryGb);
    settings.setValue(KeepNewestKey, capture.Limits.KeepNewest);
    settings.setValue(RotateMbKey, capture.Limits.RotateMb);
    settings.setValue(RotateMinutesKey, capture.Limits.RotateMinutes);
    settings.setValue(RotateFilesKey, capture.Limits.RotateFiles);

    settings.setValue(RecentCommandsKey, saved.Commands.Recent);
    settings.setValue(ThroughShellKey, saved.Commands.ThroughShell);

    // Written as held; loading trims it again.
    settings.setValue(CaptureExpressionKey, QString::fromStdString(saved.Filter.CaptureExpression));
    settings.setValue(CaptureExpressionHistoryKey, saved.Filter.CaptureExpressionHistory);
    // Trimmed on save; loading keeps what it reads.
    settings.setValue(DisplayExpressionKey, saved.Filter.DisplayExpression.trimmed());

    const ProgramsAndNames::Switches& switches = saved.View.Switches;
    settings.setValue(ProcessColumnKey, switches.ProcessColumn);
    settings.setValue(NamesFromCaptureKey, switches.NamesFromCapture);
    settings.setValue(ReverseLookupsKey, switches.ReverseLookups);
    settings.setValue(SourceNameColumnKey, switches.SourceNameColumn);
    settings.setValue(DestNameColumnKey, switches.DestNameColumn);
    // Set by hand in the file only: written back as read, never added.
    if (!saved.View.ReverseLookupServers.isEmpty())
        settings.setValue(ReverseLookupServersKey, saved.View.ReverseLookupServers);
    settings.setValue(CharactersKey, QString::fromLatin1(CharacterSetName(saved.View.Characters)));
    settings.setValue(InfoColumnKey, saved.View.InfoColumn);
    settings.setValue(ProtocolTreeKey, saved.View.ProtocolTree);

    settings.setValue(AskBeforeDiscardingKey, saved.Window.AskBeforeDiscarding);
    // QMap iterates by column. For example, {5: 140, 2: 60} is written as ["2=60", "5=140"]. No
    // range check is made on save; loading filters the entries.
    QStringList widths;
    for (auto it = saved.Window.ListColumnWidths.begin(); it != saved.Window.ListColumnWidths.end();
         ++it)
        widths.push_back(QStringLiteral("%1=%2").arg(it.key()).arg(it.value()));
    settings.setValue(ListColumnWidthsKey, widths);

    // An empty value is not written. A key already in the file keeps its old value rather than
    // being cleared.
    if (!saved.Statistics.MaxConversations.isEmpty())
        settings.setValue(MaxConversationsKey, saved.Statistics.MaxConversations);
    if (!saved.Streams.StreamLimitMb.isEmpty())
        settings.setValue(QStringLiteral("Streams/StreamLimitMb"), saved.Streams.StreamLimitMb);
    if (!saved.Streams.TotalLimitMb.isEmpty())
        settings.setValue(QStringLiteral("Streams/TotalLimitMb"), saved.Streams.TotalLimitMb);

    const FlowExportSettings& flows = saved.FlowExport;
    settings.setValue(FlowExportKey, flows.Enabled);
    settings.setValue(FlowHostKey, QString::fromStdString(flows.Host));
    // Written as a plain number. Loading checks that it is in the range 1 to 65535.
    settings.setValue(FlowPortKey, flows.Port);
    settings.setValue(FlowTransportKey, flows.Transport == FlowTransport::Tcp
                                            ? QStringLiteral("tcp")
                                            : QStringLiteral("udp"));
    settings.setValue(FlowIdleKey, flows.IdleSeconds);
    settings.setValue(FlowActiveKey, flows.ActiveSeconds);
    settings.setValue(FlowMaxFlowsKey, static_cast<qulonglong>(flows.MaxFlows));
    settings.setValue(FlowDomainKey, static_cast<qulonglong>(flows.ObservationDomain));

    // sync writes the file now, so status() reflects the write. Any access or format error returns
    // false.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace quillon
