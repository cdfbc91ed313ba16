#pragma once
// The statistics window's tables, each a description of its columns over the rows it shows:
// conversations, and the programs and hosts gathered from them.

#include "gui/statistics/StatsTableModel.h"

namespace quillon {

using ConversationModel = StatsTable<ConversationSnapshot>;
using ProgramModel = StatsTable<ProgramTable>;
using HostModel = StatsTable<HostTable>;

// Tables of no rows yet, in the order each is first sorted by.
ConversationModel* NewConversationModel(QObject* parent = nullptr);
ProgramModel* NewProgramModel(QObject* parent = nullptr);
HostModel* NewHostModel(QObject* parent = nullptr);

}  // namespace quillon
