/*
 * Turns ended flows into IPFIX records and sends them to a collector from a worker thread of its
 * own. TakeFlow queues records under guard_, and Run swaps the queue out in batches, opening a
 * libfixbuf connection when there is none and repeating templates over UDP. Send writes each batch
 * into messages it emits itself. Every libfixbuf failure goes through Fail, which counts the lost
 * records, closes the connection and sets a growing pause before the next Open. Finish sets the
 * deadline by which Run stops.
 */
#include "core/ipfix/IpfixExporter.h"

#include <fixbuf/public.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstring>

namespace quillon {

namespace {

// IPFIX reserves template ids below 256, so the two record templates take the first ids allowed.
constexpr std::uint16_t TemplateV4 = 256;
constexpr std::uint16_t TemplateV6 = 257;
// A spec flag for what only the record in memory holds (its padding), not the message.
constexpr std::uint32_t InMemoryOnly = 1;

// The records as libfixbuf reads them from memory, in the order of their templates below.
struct RecordV4 {
    // Fields run from widest to narrowest, so the compiler adds no padding of its own. On a 64-bit
    // build fbVarfield_t is a length and a pointer, so the first five fields fill 48 bytes, and
    // the seven padding bytes bring 65 up to 72.
    std::uint64_t flowStartMilliseconds;
    std::uint64_t flowEndMilliseconds;
    std::uint64_t octetDeltaCount;
    std::uint64_t packetDeltaCount;
    fbVarfield_t applicationName;
    std::uint32_t sourceIPv4Address;  // host order: libfixbuf writes it in network order
    std::uint32_t destinationIPv4Address;
    std::uint16_t sourceTransportPort;
    std::uint16_t destinationTransportPort;
    std::uint16_t icmpTypeCodeIPv4;
    std::uint8_t protocolIdentifier;
    std::uint8_t flowEndReason;
    std::uint8_t tcpControlBits;
    std::uint8_t padding[7];
};
static_assert(sizeof(RecordV4) == 72, "the template below describes every byte");

// Same order as RecordV4 but with 16-byte addresses: 48 + 32 + 6 + 3 + 7 = 96 bytes.
struct RecordV6 {
    std::uint64_t flowStartMilliseconds;
    std::uint64_t flowEndMilliseconds;
    std::uint64_t octetDeltaCount;
    std::uint64_t packetDeltaCount;
    fbVarfield_t applicationName;
    std::uint8_t sourceIPv6Address[16];
    std::uint8_t destinationIPv6Address[16];
    std::uint16_t sourceTransportPort;
    std::uint16_t destinationTransportPort;
    std::uint16_t icmpTypeCodeIPv6;
    std::uint8_t protocolIdentifier;
    std::uint8_t flowEndReason;
    std::uint8_t tcpControlBits;
    std::uint8_t padding[7];
};
static_assert(sizeof(RecordV6) == 96, "the template below describes every byte");

// libfixbuf takes the names as char*; it does not write them.
#define QUILLON_IE(name, length) \
    { const_cast<char*>(name), length, 0 }

// Each spec gives an element and its length in the order of RecordV4's fields, and libfixbuf reads
// the record by that order. A field added to the struct needs its spec at the same place.
fbInfoElementSpec_t SpecV4[] = {
    QUILLON_IE("flowStartMilliseconds", 8),
    QUILLON_IE("flowEndMilliseconds", 8),
    QUILLON_IE("octetDeltaCount", 8),
    QUILLON_IE("packetDeltaCount", 8),
    QUILLON_IE("applicationName", FB_IE_VARLEN),
    QUILLON_IE("sourceIPv4Address", 4),
    QUILLON_IE("destinationIPv4Address", 4),
    QUILLON_IE("sourceTransportPort", 2),
    QUILLON_IE("destinationTransportPort", 2),
    QUILLON_IE("icmpTypeCodeIPv4", 2),
    QUILLON_IE("protocolIdentifier", 1),
    QUILLON_IE("flowEndReason", 1),
    QUILLON_IE("tcpControlBits", 1),
    {const_cast<char*>("paddingOctets"), 7, InMemoryOnly},
    FB_IESPEC_NULL,
};

fbInfoElementSpec_t SpecV6[] = {
    QUILLON_IE("flowStartMilliseconds", 8),
    QUILLON_IE("flowEndMilliseconds", 8),
    QUILLON_IE("octetDeltaCount", 8),
    QUILLON_IE("packetDeltaCount", 8),
    QUILLON_IE("applicationName", FB_IE_VARLEN),
    QUILLON_IE("sourceIPv6Address", 16),
    QUILLON_IE("destinationIPv6Address", 16),
    QUILLON_IE("sourceTransportPort", 2),
    QUILLON_IE("destinationTransportPort", 2),
    QUILLON_IE("icmpTypeCodeIPv6", 2),
    QUILLON_IE("protocolIdentifier", 1),
    QUILLON_IE("flowEndReason", 1),
    QUILLON_IE("tcpControlBits", 1),
    {const_cast<char*>("paddingOctets"), 7, InMemoryOnly},
    FB_IESPEC_NULL,
};

#undef QUILLON_IE

// Takes `error` over and frees it, so the caller must not use its own pointer again. A null error
// or message reads "failed".
std::string ErrorText(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "failed";
    g_clear_error(&error);
    return text;
}

// Converts to whole milliseconds, dropping the rest: 1'234'567 us gives 1'234 ms. Zero and
// negative stamps give 0.
std::uint64_t Milliseconds(std::int64_t us) {
    return us <= 0 ? 0 : static_cast<std::uint64_t>(us / 1000);
}

}  // namespace

// The libfixbuf objects of one connection, allocated together in Open and freed together in Close.
struct IpfixExporter::Fixbuf {
    fbInfoModel_t* Model = nullptr;
    fBuf_t* Buffer = nullptr;   // owns the session and the exporter
    std::uint16_t Current = 0;  // template set on the buffer
};

IpfixExporter::IpfixExporter(IpfixExporterOptions options) : options_(std::move(options)) {
    queue_.reserve(std::min<std::size_t>(options_.QueueRecords, 4096));
    thread_ = std::thread([this] { Run(); });
}

IpfixExporter::~IpfixExporter() {
    Stop();
}

void IpfixExporter::TakeFlow(const FlowRecord& flow) {
    std::lock_guard<std::mutex> lock(guard_);
    // Once stopping, or with QueueRecords already waiting, the record is dropped and counted both
    // as lost and as a full queue. The feeding thread never waits on the collector.
    if (stopping_ || queue_.size() >= options_.QueueRecords) {
        ++counters_.Lost;
        ++counters_.QueueFull;
        return;
    }
    queue_.push_back(flow);
    // Only the step from empty to one record needs a wake-up: the connected wait checks for a
    // non-empty queue. While away from the collector, the worker's wait ignores the queue anyway.
    if (queue_.size() == 1)
        wake_.notify_one();
}

void IpfixExporter::Finish(std::chrono::milliseconds wait) {
    {
        std::lock_guard<std::mutex> lock(guard_);
        if (!stopping_) {
            stopping_ = true;
            stopBy_ = std::chrono::steady_clock::now() + wait;
        }
    }
    wake_.notify_one();
}

void IpfixExporter::Stop(std::chrono::milliseconds wait) {
    Finish(wait);
    // The thread stops being joinable after the first join, so a second Stop, as from the
    // destructor, returns after Finish.
    if (thread_.joinable())
        thread_.join();
}

IpfixExporterCounters IpfixExporter::Counters() const {
    std::lock_guard<std::mutex> lock(guard_);
    IpfixExporterCounters counters = counters_;
    // While a batch is being sent, counters_.Queued holds its size, so the result counts both that
    // batch and the records still waiting.
    counters.Queued += queue_.size();
    return counters;
}

void IpfixExporter::Fail(const std::string& what, std::uint64_t lostRecords) {
    {
        std::lock_guard<std::mutex> lock(guard_);
        ++counters_.Failures;
        counters_.Lost += lostRecords;
        counters_.Connected = false;
        counters_.LastError = what;
    }
    if (options_.Log)
        options_.Log(what);
    Close();
    // A growing pause, so a collector that is away is not asked ever faster.
    pause_ = pause_.count() == 0 ? options_.ReconnectFirst
                                 : std::min(pause_ * 2, options_.ReconnectLongest);
    // With a ReconnectFirst of 1 s and a ReconnectLongest of 30 s, successive failures wait 1, 2,
    // 4, 8, 16 and then 30 s. A successful Open sets pause_ back to 0.
    nextAttempt_ = std::chrono::steady_clock::now() + pause_;
}

bool IpfixExporter::Open() {
    GError* error = nullptr;
    // The Fixbuf becomes fixbuf_ only once the templates are in the session, so a template failure
    // leaves fixbuf_ null.
    auto* fixbuf = new Fixbuf;
    fixbuf->Model = fbInfoModelAlloc();
    fbSession_t* session = fbSessionAlloc(fixbuf->Model);
    fbSessionSetDomain(session, options_.ObservationDomain);
    bool ok = true;
    // Each id gets two templates. The internal one, built with InMemoryOnly, includes the padding
    // and describes the struct in memory; the external one, built with 0, leaves the padding out
    // of what is sent.
    for (auto [id, spec] : {std::pair{TemplateV4, SpecV4}, std::pair{TemplateV6, SpecV6}}) {
        fbTemplate_t* inMemory = fbTemplateAlloc(fixbuf->Model);
        fbTemplate_t* onWire = fbTemplateAlloc(fixbuf->Model);
        ok = ok && fbTemplateAppendSpecArray(inMemory, spec, InMemoryOnly, &error) &&
             fbTemplateAppendSpecArray(onWire, spec, 0, &error) &&
             fbSessionAddTemplate(session, TRUE, id, inMemory, &error) != 0 &&
             fbSessionAddTemplate(session, FALSE, id, onWire, &error) != 0;
        if (!ok)
            break;
    }
    if (!ok) {
        // Only a library without these elements gets here; nothing to retry.
        fbSessionFree(session);
        fbInfoModelFree(fixbuf->Model);
        delete fixbuf;
        Fail("IPFIX templates: " + ErrorText(error), 0);
        return false;
    }
    // libfixbuf takes the port as a service string, so 4739 becomes "4739". spec.host points into
    // options_.Host.
    const std::string service = std::to_string(options_.Port);
    fbConnSpec_t spec = FB_CONNSPEC_INIT;
    spec.transport = options_.Transport == FlowTransport::Tcp ? FB_TCP : FB_UDP;
    spec.host = const_cast<char*>(options_.Host.c_str());
    spec.svc = const_cast<char*>(service.c_str());
    fbExporter_t* exporter = fbExporterAllocNet(&spec);
    fixbuf->Buffer = fBufAllocForExport(session, exporter);
    // Set before ExportTemplates, which works through fixbuf_, and so that Fail's Close frees the
    // buffer when the templates cannot be sent.
    fixbuf_ = fixbuf;
    // The templates first, alone: a collector that is away costs no record.
    if (!ExportTemplates(&error)) {
        Fail("IPFIX collector " + options_.Host + " port " + service + ": " + ErrorText(error), 0);
        return false;
    }
    lastTemplates_ = std::chrono::steady_clock::now();
    pause_ = std::chrono::milliseconds(0);
    {
        std::lock_guard<std::mutex> lock(guard_);
        ++counters_.Connections;
        ++counters_.Messages;
        counters_.Connected = true;
    }
    // More than one connection means a reconnection, so only a recovery is logged, not the first
    // connect.
    if (options_.Log && counters_.Connections > 1)
        options_.Log("IPFIX collector " + options_.Host + " port " + service + ": sending again");
    return true;
}

void IpfixExporter::Close() {
    if (fixbuf_ == nullptr)
        return;
    if (fixbuf_->Buffer != nullptr)
        fBufFree(fixbuf_->Buffer);
    fbInfoModelFree(fixbuf_->Model);
    delete fixbuf_;
    fixbuf_ = nullptr;
    // Records appended but not emitted die with the buffer; callers that reach here through Fail
    // have already counted them as lost.
    inMessage_ = 0;
}

bool IpfixExporter::ExportTemplates(GError** error) {
    // libfixbuf starts a message for templates only in its automatic mode; records are written
    // in manual mode, so a failed message's records are known and counted.
    fBufSetAutomaticMode(fixbuf_->Buffer, TRUE);
    const bool ok = fbSessionExportTemplates(fBufGetSession(fixbuf_->Buffer), error) &&
                    fBufEmit(fixbuf_->Buffer, error);
    fBufSetAutomaticMode(fixbuf_->Buffer, FALSE);
    // Setting Current back to 0 makes Send set both templates on the buffer again before its next
    // record.
    fixbuf_->Current = 0;
    return ok;
}

bool IpfixExporter::Emit() {
    if (inMessage_ == 0)
        return true;
    GError* error = nullptr;
    if (!fBufEmit(fixbuf_->Buffer, &error)) {
        Fail("IPFIX send: " + ErrorText(error), inMessage_);
        return false;
    }
    std::lock_guard<std::mutex> lock(guard_);
    counters_.Sent += inMessage_;
    ++counters_.Messages;
    inMessage_ = 0;
    return true;
}

bool IpfixExporter::Send(std::vector<FlowRecord>& records) {
    GError* error = nullptr;
    RecordV4 v4;
    RecordV6 v6;
    // Both records are zeroed once, so their padding goes out as zero; each flow then overwrites
    // every other field of the one it uses.
    std::memset(&v4, 0, sizeof v4);
    std::memset(&v6, 0, sizeof v6);
    std::string program;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const FlowRecord& flow = records[i];
        // program keeps the bytes the varfield points to until fBufAppend has written the record,
        // and is refilled only for the next flow.
        program = options_.ProgramOf ? options_.ProgramOf(flow) : std::string();
        fbVarfield_t name{program.size(),
                          reinterpret_cast<std::uint8_t*>(const_cast<char*>(program.data()))};
        const bool ipv6 = flow.Key.IsV6();
        std::uint8_t* record;
        std::size_t size;
        if (ipv6) {
            v6.flowStartMilliseconds = Milliseconds(flow.FirstUs);
            v6.flowEndMilliseconds = Milliseconds(flow.LastUs);
            v6.octetDeltaCount = flow.Bytes;
            v6.packetDeltaCount = flow.Packets;
            v6.applicationName = name;
            std::memcpy(v6.sourceIPv6Address, flow.Key.Source.Bytes.data(), 16);
            std::memcpy(v6.destinationIPv6Address, flow.Key.Destination.Bytes.data(), 16);
            v6.sourceTransportPort = flow.Key.SourcePort;
            v6.destinationTransportPort = flow.Key.DestPort;
            v6.icmpTypeCodeIPv6 = flow.Key.IcmpTypeCode;
            v6.protocolIdentifier = flow.Key.Protocol;
            v6.flowEndReason = static_cast<std::uint8_t>(flow.Reason);
            v6.tcpControlBits = flow.TcpFlags;
            record = reinterpret_cast<std::uint8_t*>(&v6);
            size = sizeof v6;
        } else {
            v4.flowStartMilliseconds = Milliseconds(flow.FirstUs);
            v4.flowEndMilliseconds = Milliseconds(flow.LastUs);
            v4.octetDeltaCount = flow.Bytes;
            v4.packetDeltaCount = flow.Packets;
            v4.applicationName = name;
            const auto& s = flow.Key.Source.Bytes;
            const auto& d = flow.Key.Destination.Bytes;
            v4.sourceIPv4Address = (std::uint32_t{s[0]} << 24) | (std::uint32_t{s[1]} << 16) |
                                   (std::uint32_t{s[2]} << 8) | s[3];
            v4.destinationIPv4Address = (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) |
                                        (std::uint32_t{d[2]} << 8) | d[3];
            v4.sourceTransportPort = flow.Key.SourcePort;
            v4.destinationTransportPort = flow.Key.DestPort;
            v4.icmpTypeCodeIPv4 = flow.Key.IcmpTypeCode;
            v4.protocolIdentifier = flow.Key.Protocol;
            v4.flowEndReason = static_cast<std::uint8_t>(flow.Reason);
            v4.tcpControlBits = flow.TcpFlags;
            record = reinterpret_cast<std::uint8_t*>(&v4);
            size = sizeof v4;
        }
        const std::uint16_t id = ipv6 ? TemplateV6 : TemplateV4;
        // Templates are set only when the record type changes from the last record's.
        if (fixbuf_->Current != id) {
            if (!fBufSetInternalTemplate(fixbuf_->Buffer, id, &error) ||
                !fBufSetExportTemplate(fixbuf_->Buffer, id, &error)) {
                // Lost covers the message so far plus this and every later record: with 10
                // records, 3 in the message and i at 3, that is 3 + 10 - 3 = 10.
                Fail("IPFIX template: " + ErrorText(error), inMessage_ + records.size() - i);
                return false;
            }
            fixbuf_->Current = id;
        }
        if (!fBufAppend(fixbuf_->Buffer, record, size, &error)) {
            const bool full = g_error_matches(error, FB_ERROR_DOMAIN, FB_ERROR_EOM);
            g_clear_error(&error);
            // The message is full: it goes, and the record starts the next.
            if (!full || !Emit()) {
                if (full) {
                    std::lock_guard<std::mutex> lock(guard_);
                    // Emit has already counted the message's own records through Fail, so only
                    // this record and the ones after it are added here.
                    counters_.Lost += records.size() - i;
                } else {
                    Fail("IPFIX record could not be written", inMessage_ + records.size() - i);
                }
                return false;
            }
            fixbuf_->Current = 0;
            // The same record is tried again in a new message, with its templates set once more.
            // At i of 0 the unsigned decrement wraps, and the loop's ++i brings i back to 0.
            --i;
            continue;
        }
        ++inMessage_;
    }
    return Emit();
}

void IpfixExporter::Run() {
    // A collector that closes a TCP connection would raise SIGPIPE on the next write; here it is
    // a failed write, reported like any other.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // This blocks SIGPIPE for the worker thread only; other threads keep their own masks.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::vector<FlowRecord> batch;
    std::unique_lock<std::mutex> lock(guard_);
    for (;;) {
        if (fixbuf_ == nullptr) {
            // Away from the collector: records wait in the queue until the next attempt.
            wake_.wait_until(lock, nextAttempt_, [this] { return stopping_; });
        } else {
            // The 200 ms limit also wakes the worker when the queue is empty, so the UDP template
            // period is checked even without traffic.
            wake_.wait_for(lock, std::chrono::milliseconds(200),
                           [this] { return stopping_ || !queue_.empty(); });
        }
        const auto now = std::chrono::steady_clock::now();
        const bool waiting = fixbuf_ == nullptr && now < nextAttempt_;
        // While stopping, the worker leaves when nothing is queued, when stopBy_ has passed, or
        // when it is between connection attempts. Otherwise it keeps sending, or tries one more
        // Open before the deadline.
        if (stopping_ && (queue_.empty() || now >= stopBy_ || waiting))
            break;
        if (waiting)
            continue;
        if (fixbuf_ == nullptr) {
            lock.unlock();
            // Open runs without guard_, so TakeFlow can keep queueing during a slow connect. When
            // Open fails, it has set nextAttempt_ through Fail.
            Open();
            lock.lock();
            continue;
        }
        // Over UDP, a collector that starts late or loses a message learns the templates only from
        // a repeat. Over TCP, Open sends them once per connection.
        const bool templatesDue = options_.Transport == FlowTransport::Udp &&
                                  now - lastTemplates_ >= options_.TemplatePeriod;
        if (queue_.empty() && !templatesDue)
            continue;
        batch.clear();
        // The swap hands the queued records over and leaves queue_ empty with batch's old storage,
        // so TakeFlow need not wait while they are sent.
        batch.swap(queue_);
        counters_.Queued = batch.size();
        lock.unlock();
        bool ok = true;
        if (templatesDue) {
            GError* error = nullptr;
            ok = ExportTemplates(&error);
            if (ok)
                lastTemplates_ = now;
            else
                Fail("IPFIX templates: " + ErrorText(error), batch.size());
        }
        if (ok)
            Send(batch);
        lock.lock();
        counters_.Queued = 0;
    }
    counters_.Lost += queue_.size();
    queue_.clear();
    lock.unlock();
    Close();
    std::lock_guard<std::mutex> relock(guard_);
    counters_.Connected = false;
}

}  // namespace quillon
