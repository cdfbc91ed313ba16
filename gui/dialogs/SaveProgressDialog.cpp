/*
 * Follows a running PacketSaveJob in a non-modal progress dialog. A timer polls the job and moves
 * the bar to the number of packets saved. Once the job reports it is done, the timer stops, the
 * dialog hides and Ended is emitted. Cancel only asks the job to stop, and Finish hands over the
 * job's outcome. All dialogs share the one static batch hook for tests.
 */
#include "gui/dialogs/SaveProgressDialog.h"
#include "gui/widgets/OutsideText.h"

#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <utility>

namespace quillon {

namespace {

// How often, in milliseconds, Poll reads the job's count and done state.
constexpr int PollMs = 50;
// A save shorter than this ends without the dialog flashing up.
constexpr int ShowAfterMs = 400;

std::function<void()>& BatchHook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

SaveProgressDialog::SaveProgressDialog(QWidget* owner, std::unique_ptr<PacketSaveJob> job,
                                       const QString& path)
    : QProgressDialog(owner), job_(std::move(job)) {
    setObjectName(QStringLiteral("SaveProgress"));
    setWindowTitle(QStringLiteral("Quillon"));
    setWindowModality(Qt::NonModal);
    setLabelText(ShownLiterally(QStringLiteral("Saving %1 packets to %2")
                                    .arg(job_->PacketsToSave())
                                    .arg(QFileInfo(path).fileName())));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("SaveCancelButton"));
    setCancelButton(CancelButton);
    // The dialog stays until the save has ended; Ended closes it.
    setAutoClose(false);
    setAutoReset(false);
    // The range counts packets, so in a save of 1,200 packets, 300 saved shows a quarter.
    setRange(0, job_->PacketsToSave());
    setMinimumDuration(ShowAfterMs);
    setValue(0);
    // Cancelling only asks the job to stop; the dialog stays until Poll sees the job done.
    connect(this, &QProgressDialog::canceled, this, [this] { job_->Cancel(); });

    poll_ = new QTimer(this);
    poll_->setInterval(PollMs);
    connect(poll_, &QTimer::timeout, this, &SaveProgressDialog::Poll);
    poll_->start();
}

SaveProgressDialog::~SaveProgressDialog() = default;

void SaveProgressDialog::Poll() {
    // After a cancel the bar stays where it was, while polling goes on until the job ends.
    if (!wasCanceled())
        setValue(job_->PacketsSaved());
    if (job_->Done()) {
        poll_->stop();
        hide();
        emit Ended();
    }
}

SaveOutcome SaveProgressDialog::Finish() {
    // Gives whatever the job's Finish returns.
    return job_->Finish();
}

void SaveProgressDialog::SetBatchHookForTesting(std::function<void()> hook) {
    BatchHook() = std::move(hook);
}

std::function<void()> SaveProgressDialog::BatchHookForTesting() {
    return BatchHook();
}

}  // namespace quillon
