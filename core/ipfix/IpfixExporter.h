#pragma once
// Sends ended flows to an IPFIX collector (RFC 7011) through libfixbuf, on a thread of its own.
// The capture hands records over through TakeFlow, which never waits: they queue, bounded, and
// what does not fit is counted as lost. Over UDP the templates go again on a period, so a
// collector started later learns them; over TCP a lost connection is made again with a growing
// pause, and the templates go first on each new connection. Records in a message that could not
// be sent are counted as lost.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/flows/FlowCache.h"
#include "core/flows/FlowExportSettings.h"

struct _GError;  // GLib's error, as libfixbuf reports it

namespace quillon {

struct IpfixExporterOptions {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 4739;
    FlowTransport Transport = FlowTransport::Udp;
    std::uint32_t ObservationDomain = 0;
    std::size_t QueueRecords = 65536;
    std::chrono::milliseconds TemplatePeriod{10000};  // UDP only
    std::chrono::milliseconds ReconnectFirst{250};
    std::chrono::milliseconds ReconnectLongest{10000};
    // The program behind a flow, asked on the exporter's thread just before it is sent; empty
    // when none is known. None: applicationName stays empty.
    std::function<std::string(const FlowRecord&)> ProgramOf;
    // Told each failure to send and each connection made again, on the exporter's thread.
    std::function<void(const std::string&)> Log;
};

struct IpfixExporterCounters {
    std::uint64_t Sent = 0;         // records in messages handed to the transport
    std::uint64_t Queued = 0;       // records waiting now
    std::uint64_t Lost = 0;         // records dropped: queue full, or their message failed
    std::uint64_t QueueFull = 0;    // of Lost, those the full queue refused
    std::uint64_t Messages = 0;     // messages sent
    std::uint64_t Connections = 0;  // transport sessions opened (templates sent on each)
    std::uint64_t Failures = 0;     // failed sends or connections
    bool Connected = false;
    std::string LastError;
};

class IpfixExporter : public FlowSink {
  public:
    explicit IpfixExporter(IpfixExporterOptions options);
    // Stop(), with no wait for a collector that is not there.
    ~IpfixExporter() override;
    IpfixExporter(const IpfixExporter&) = delete;
    IpfixExporter& operator=(const IpfixExporter&) = delete;

    // Queues `flow` for sending; a full queue counts it lost. Never waits for the network.
    void TakeFlow(const FlowRecord& flow) override;
    // Sends what is queued, waiting at most `wait` for it, and ends the thread; records still
    // queued then are counted lost.
    void Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    // As Stop, but returns at once: the thread sends what is queued for at most `wait` and ends
    // on its own (the destructor or Stop then joins it). Nothing more is taken after it.
    void Finish(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    IpfixExporterCounters Counters() const;

  private:
    struct Fixbuf;
    void Run();
    bool Open();
    void Close();
    // Sends `records`; false when the transport failed (those not sent are counted lost).
    bool Send(std::vector<FlowRecord>& records);
    bool Emit();
    // Writes the templates in a message of their own and sends it.
    bool ExportTemplates(::_GError** error);
    void Fail(const std::string& what, std::uint64_t lostRecords);

    const IpfixExporterOptions options_;
    mutable std::mutex guard_;
    std::condition_variable wake_;
    std::vector<FlowRecord> queue_;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopBy_;
    IpfixExporterCounters counters_;

    // The thread's own.
    Fixbuf* fixbuf_ = nullptr;
    std::uint64_t inMessage_ = 0;  // records in the message being built
    std::chrono::milliseconds pause_{0};
    std::chrono::steady_clock::time_point nextAttempt_;
    std::chrono::steady_clock::time_point lastTemplates_;
    std::thread thread_;
};

}  // namespace quillon
