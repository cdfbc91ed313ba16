// The capture controller alone: the phase it reports and announces, from the check of a capture
// expression through a command's wait to the end of a capture.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "gui/mainwindow/CaptureController.h"

namespace quillon {
namespace {

using Phase = CaptureController::Phase;

class CaptureControllerPhases : public ::testing::Test {
  protected:
    std::vector<Phase> Announced() const {
        std::vector<Phase> phases;
        for (const QList<QVariant>& signal : spy_)
            phases.push_back(signal.at(0).value<Phase>());
        return phases;
    }
    CaptureController controller_{nullptr};
    QSignalSpy spy_{&controller_, &CaptureController::PhaseChanged};
};

TEST_F(CaptureControllerPhases, ACheckRunsFromIdleOnlyAndEndsThere) {
    EXPECT_EQ(controller_.CurrentPhase(), Phase::Idle);
    ASSERT_TRUE(controller_.BeginCheck());
    EXPECT_FALSE(controller_.BeginCheck());  // one check at a time
    EXPECT_FALSE(controller_.Capturing());
    controller_.EndCheck();
    controller_.EndCheck();  // nothing more to end
    EXPECT_EQ(Announced(), (std::vector<Phase>{Phase::Checking, Phase::Idle}));
}

TEST_F(CaptureControllerPhases, ACommandThatStartsIsWaitedForUntilItsWaitEnds) {
    // A command that cannot start leaves the controller idle.
    EXPECT_FALSE(controller_.StartCommand({}));
    EXPECT_EQ(controller_.CurrentPhase(), Phase::Idle);

    // A command that writes no stream: waited for (Capture Stop ends the wait) until told.
    ASSERT_TRUE(controller_.StartCommand({"true"}));
    EXPECT_EQ(controller_.CurrentPhase(), Phase::OpeningCommand);
    EXPECT_TRUE(controller_.Capturing());
    EXPECT_FALSE(controller_.BeginCheck());
    QTRY_VERIFY_WITH_TIMEOUT(
        controller_.CommandStreamState() != CaptureSession::CommandStream::Opening, 10000);
    controller_.EndCommandWait();
    EXPECT_EQ(controller_.CurrentPhase(), Phase::Idle);

    // Abandoned by Capture Stop: the opened source goes and so does the wait.
    ASSERT_TRUE(controller_.StartCommand({"sleep", "30"}));
    controller_.DropPendingSource();
    EXPECT_EQ(controller_.CurrentPhase(), Phase::Idle);
    EXPECT_EQ(Announced(), (std::vector<Phase>{Phase::OpeningCommand, Phase::Idle,
                                               Phase::OpeningCommand, Phase::Idle}));
}

TEST_F(CaptureControllerPhases, AStopWithoutACaptureIsIdleAtOnce) {
    controller_.Stop();
    EXPECT_EQ(controller_.CurrentPhase(), Phase::Idle);
    EXPECT_TRUE(Announced().empty());
}

}  // namespace
}  // namespace quillon
