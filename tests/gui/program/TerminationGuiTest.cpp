// The end of the program on request: who asked decides whether the end may show a box, and a
// signal that comes while the end shows one closes it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

#include "gui/program/Termination.h"

namespace quillon {
namespace {

class TerminationTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetTerminateRequest(); }
    void TearDown() override {
        SetTerminateExit({});
        ResetTerminateRequest();
    }
    // Carries a request out: without a running loop it ends at once.
    void CarryOut() { QCoreApplication::processEvents(); }
};

TEST_F(TerminationTest, OnlyASignalOrTheSessionMakesTheEndUnattended) {
    int exits = 0;
    SetTerminateExit([&] { ++exits; });
    RequestTerminate();
    CarryOut();
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(TerminateRequested());
    EXPECT_FALSE(TerminateUnattended()) << "the program's own end: the user is there";

    ResetTerminateRequest();
    RequestTerminateNow();
    CarryOut();
    EXPECT_EQ(exits, 2);
    EXPECT_TRUE(TerminateUnattended());
}

TEST_F(TerminationTest, ASignalWhileTheEndShowsABoxClosesIt) {
    RequestTerminate();
    int exits = 0;
    SetTerminateExit([&] { ++exits; });
    CarryOut();
    ASSERT_EQ(exits, 1);
    SetTerminateExit({});  // the real end: every running loop ends

    // The box a failed save shows at the end; the signal comes while it waits for an answer.
    QMessageBox box(QMessageBox::Critical, "Quillon", "Cannot save the options file");
    bool answeredByTest = false;
    QTimer::singleShot(100, &box, [] { RequestTerminateNow(); });
    QTimer::singleShot(10000, &box, [&] {
        answeredByTest = true;
        box.reject();
    });
    box.exec();
    EXPECT_FALSE(answeredByTest) << "the box outlived the signal";

    // QCoreApplication::exit leaves every later loop of this process returning at once; a run of
    // the application's own loop clears that for the tests that follow.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace
}  // namespace quillon
