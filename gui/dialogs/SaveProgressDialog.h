#pragma once
// The progress of a save of the listed packets, with a Cancel button. It owns the save's thread
// and is not modal: the main window stays usable while the file is written.

#include <QProgressDialog>
#include <functional>
#include <memory>

#include "core/files/PacketSaveJob.h"

class QPushButton;
class QTimer;

namespace quillon {

class SaveProgressDialog : public QProgressDialog {
    Q_OBJECT

  public:
    // Follows `job`, already running, which writes `path`; shows itself when the save takes
    // longer than a moment.
    SaveProgressDialog(QWidget* owner, std::unique_ptr<PacketSaveJob> job, const QString& path);
    // Cancels a save still running and waits for it.
    ~SaveProgressDialog() override;

    // Waits for the save to end and gives its outcome (at once after Ended).
    SaveOutcome Finish();
    std::int32_t PacketsToSave() const { return job_->PacketsToSave(); }

    // Runs on the saver's thread before each batch is written, so tests can hold a save while
    // they look at the window; empty (the default) for none.
    static void SetBatchHookForTesting(std::function<void()> hook);
    static std::function<void()> BatchHookForTesting();

    QPushButton* CancelButton = nullptr;

  signals:
    // The save ended: finished, failed or cancelled.
    void Ended();

  private:
    void Poll();

    std::unique_ptr<PacketSaveJob> job_;
    QTimer* poll_ = nullptr;
};

}  // namespace quillon
