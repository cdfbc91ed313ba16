// The session's own look at its output file between the worker's batches.
#include "core/capture/CaptureSession.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/store/PacketStore.h"
#include "tests/support/TempFolder.h"

namespace quillon {
namespace {

TEST(CaptureSessionOutputFile, ADeletedFileFailsTheCaptureThoughNoDatagramCame) {
    // Both passes delete the file, and the second also removes its folder, so the check must
    // report ENOENT whether only the file or the whole directory is gone.
    for (const bool removeFolder : {false, true}) {
        SCOPED_TRACE(removeFolder ? "folder removed" : "file deleted");
        const test::TempFolder folder("session");
        const std::string path = folder.File("capture.bin");
        PacketStore store;
        CaptureSession session(store);
        ASSERT_EQ(session.OpenOutputFile(path, CaptureMode::BinaryFull),
                  CaptureSession::OpenResult::Opened);

        // No worker runs and no datagram arrives, so any failure recorded here can come only from
        // checking the file itself.
        session.CheckOutputFile();
        EXPECT_FALSE(session.State().WriteFailed()) << "the file is still there";

        ASSERT_EQ(unlink(path.c_str()), 0);
        // rmdir succeeds only on an empty folder, so it has to follow the unlink above.
        if (removeFolder)
            ASSERT_EQ(rmdir(folder.Path().c_str()), 0);
        session.CheckOutputFile();
        EXPECT_TRUE(session.State().WriteFailed());
        EXPECT_EQ(session.State().LastWriteError(), ENOENT);
        // Each pass closes its own file, because the session, store and folder are all made anew
        // on the next pass.
        session.CloseOutputFile();
    }
}

}  // namespace
}  // namespace quillon
