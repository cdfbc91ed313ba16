#pragma once
// The main window's controls as a user finds them: by their object names (the form names), and
// the models behind its three tables.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <vector>

#include "gui/mainwindow/HexDumpModel.h"
#include "gui/mainwindow/PacketListModel.h"
#include "gui/mainwindow/TextTableModel.h"
#include "gui/widgets/FilterEditor.h"

namespace quillon::testing {

// The control of `window` named `name`; a failure of the test when there is none.
template <class T>
T* Control(const QObject& window, const QString& name) {
    T* found = window.findChild<T*>(name);
    if (found == nullptr)
        ADD_FAILURE() << "no control named " << name.toStdString();
    return found;
}
template <class T>
T* Control(const QObject& window, const char* name) {
    return Control<T>(window, QString::fromLatin1(name));
}

// Status panels 0 to 4, left to right.
inline std::vector<QLabel*> StatusPanels(const QObject& window) {
    std::vector<QLabel*> panels;
    for (int panel = 0; panel < 5; ++panel)
        panels.push_back(Control<QLabel>(window, QStringLiteral("StatusPanel%1").arg(panel)));
    return panels;
}

// The models the packet list, the hex dump and Packet Information show.
inline PacketListModel* PacketListOf(const QObject& window) {
    return qobject_cast<PacketListModel*>(Control<QTableView>(window, "ListView2")->model());
}
inline HexDumpModel* HexDumpOf(const QObject& window) {
    return qobject_cast<HexDumpModel*>(Control<QTableView>(window, "ListView1")->model());
}
inline TextTableModel* PacketInfoOf(const QObject& window) {
    return qobject_cast<TextTableModel*>(Control<QTableView>(window, "ListView3")->model());
}

}  // namespace quillon::testing
