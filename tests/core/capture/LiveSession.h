#pragma once
// Capture sessions in the live tests, started and stopped the way the window does it.

#include <gtest/gtest.h>

#include <string>

#include "core/adapters/AdapterTable.h"
#include "core/capture/CaptureSession.h"
#include "core/store/PacketStore.h"

namespace quillon::live {

// Capture options that keep only datagrams from or to `address`.
inline CaptureOptions OnlyAddress(const std::string& address,
                                  CaptureMode mode = CaptureMode::Memory) {
    CaptureOptions options;
    options.Mode = mode;
    options.Settings.AddressMode = AddressFilterMode::DirectIp;
    options.Settings.Direction = FilterDirection::InputOutput;
    options.Settings.IpText = address;
    return options;
}

// Steps of Capture Start after the output file: reset, open, start. `device` names the
// interface; empty binds by `bindAddress` (and `adapter`, the name of an adapter chosen with
// that address).
inline testing::AssertionResult StartCapture(CaptureSession& session, const CaptureOptions& options,
                                             const std::string& hostAddress,
                                             const Ipv4Octets& bindAddress,
                                             const std::string& device = "",
                                             const std::string& adapter = "") {
    if (!session.ResetCaptureStore(options.CaptureMemoryMb)) {
        return testing::AssertionFailure() << "no capture memory";
    }
    if (!session.StartLayer() || !session.CreateSocket()) {
        return testing::AssertionFailure() << session.LastLayerError();
    }
    const bool bound =
        device.empty() ? session.Bind(bindAddress, adapter) : session.BindInterface(device);
    if (!bound || !session.SwitchToReceiveAll()) {
        return testing::AssertionFailure() << session.LastLayerError();
    }
    session.State().Release();
    session.StartWorker(options, ParseAddressOctets(hostAddress));
    if (!session.WorkerRunning()) {
        return testing::AssertionFailure() << "no worker";
    }
    return testing::AssertionSuccess();
}

// Capture Stop: hold, ask the worker to stop, wait for it, close the output file.
inline void StopCapture(CaptureSession& session, PacketStore& store) {
    session.State().Hold();
    store.StopRequested = true;
    session.TerminateWorker();
    session.CloseOutputFile();
}

}  // namespace quillon::live
