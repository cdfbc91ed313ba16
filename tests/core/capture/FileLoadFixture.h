#pragma once
// A session that reads capture files into its store as the window's file load does, with a folder
// of its own to write the files in.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/capture/CaptureSession.h"
#include "tests/support/TempFolder.h"

namespace quillon::test {

class FileLoadTest : public ::testing::Test {
  protected:
    void TearDown() override { session_.TerminateWorker(); }

    std::string Path(const std::string& name) const { return folder_.File(name); }

    // Opens the file at `path` on an empty store and lets the worker read it to its end.
    ::testing::AssertionResult Load(const std::string& path, CaptureOptions options = {}) {
        return Read(options, "the file", [&] { return session_.OpenCaptureFile(path); });
    }
    // Opens the files at `paths` as one capture and reads them to their end.
    ::testing::AssertionResult LoadSet(const std::vector<std::string>& paths,
                                       CaptureOptions options = {}) {
        return Read(options, "the set", [&] { return session_.OpenCaptureFiles(paths); });
    }

    TempFolder folder_{"files"};
    PacketStore store_;
    CaptureSession session_{store_};
    std::string endText_;  // why the last load ended, "" at the end of its files

  private:
    template <typename Open>
    ::testing::AssertionResult Read(const CaptureOptions& options, const char* what, Open open) {
        if (!session_.ResetCaptureStore(options.CaptureMemoryMb))
            return ::testing::AssertionFailure() << "no capture memory";
        if (!open())
            return ::testing::AssertionFailure() << session_.LastLayerError();
        session_.State().Release();
        session_.StartWorker(options, {198, 18, 0, 1});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!session_.SourceEnded() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!session_.SourceEnded())
            return ::testing::AssertionFailure() << what << " never ended";
        endText_ = session_.SourceEndText();
        return ::testing::AssertionSuccess();
    }
};

}  // namespace quillon::test
