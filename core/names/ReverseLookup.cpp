/*
 * Runs PTR look-ups through a c-ares channel that one thread drives. Request answers from the
 * cache when it can; otherwise it queues the address and wakes the thread through an eventfd. Run
 * hands up to MaxInFlight queued addresses to ares_query, then polls the eventfd together with the
 * sockets that OnSocketState recorded, until one is ready or the c-ares time-out arrives. Each
 * answer reaches Finish through onAnswer; Finish turns the status into a cache entry with an
 * expiry and appends it to the answers that TakeAnswers hands out. lock_ guards the shared state,
 * but no c-ares call runs under it.
 */
#include "core/names/ReverseLookup.h"

#include <pthread.h>

#include <ares.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "core/names/DnsMessage.h"
#include "core/names/HostName.h"

namespace quillon {

// Held through a unique_ptr so that Sockets keeps its address, which Start gives to c-ares as
// callback data.
struct ReverseLookup::Channel {
    ares_channel Ares = nullptr;
    // The sockets c-ares wants watched, and for what (POLLIN, POLLOUT).
    std::unordered_map<ares_socket_t, short> Sockets;

    ~Channel() {
        if (Ares != nullptr)
            ares_destroy(Ares);
    }
};

// Allocated for each ares_query and deleted in onAnswer; it ties an answer back to this object and
// to its address.
struct ReverseLookup::Query {
    ReverseLookup* Self;
    IpAddress Address;
};

namespace {

// Zero for both readable and writable means c-ares no longer needs the socket, so it leaves the
// poll set; readable alone maps to POLLIN.
void OnSocketState(void* data, ares_socket_t socket, int readable, int writable) {
    auto& sockets = *static_cast<std::unordered_map<ares_socket_t, short>*>(data);
    if (!readable && !writable)
        sockets.erase(socket);
    else
        sockets[socket] = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
}

// The window starts other programs; a resolver's socket must not live on in them.
int CloseOnExec(ares_socket_t socket, int /*type*/, void* /*data*/) {
    const int flags = fcntl(socket, F_GETFD);
    // A failure of either fcntl call returns -1 instead of ARES_SUCCESS.
    return flags >= 0 && fcntl(socket, F_SETFD, flags | FD_CLOEXEC) == 0 ? ARES_SUCCESS : -1;
}

// The shortest TTL of the answer records: how long the whole answer holds.
std::optional<std::uint32_t> AnswerTtl(ByteView answer) {
    const std::optional<DnsResponse> response = ReadDnsResponse(answer);
    if (!response || response->Answers.empty())
        return std::nullopt;
    // The minimum starts at the largest value: records with TTLs of 300 and 60 give 60.
    std::uint32_t ttl = UINT32_MAX;
    for (const DnsRecord& record : response->Answers)
        ttl = std::min(ttl, record.Ttl);
    return ttl;
}

std::optional<std::string> PtrName(ByteView answer, const IpAddress& address) {
    hostent* host = nullptr;
    // Any status other than ARES_SUCCESS yields no name, which Finish records as NoName.
    if (ares_parse_ptr_reply(answer.data(), static_cast<int>(answer.size()), address.Bytes.data(),
                             static_cast<int>(address.Size()), address.IsV6() ? AF_INET6 : AF_INET,
                             &host) != ARES_SUCCESS)
        return std::nullopt;
    std::optional<std::string> name;
    if (host->h_name != nullptr)
        name = HostNameText(host->h_name);
    ares_free_hostent(host);
    return name;
}

void InitLibrary() {
    // A function-local static runs the initialization only once, even when called from several
    // threads.
    static const int status = ares_library_init(ARES_LIB_INIT_ALL);
    (void)status;  // only Windows has anything to set up
}

}  // namespace

// cache_ is declared after options_, so it reads the capacity from the options after they are
// moved in.
ReverseLookup::ReverseLookup(ReverseLookupOptions options)
    : options_(std::move(options)), cache_(options_.CacheCapacity) {}

ReverseLookup::~ReverseLookup() {
    // The thread is joined before wakeFd_ is closed, because the thread polls that descriptor.
    Stop();
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

ReverseCache::Clock::time_point ReverseLookup::Now() const {
    // Every expiry comparison goes through this, so an injected clock controls when cached answers
    // expire.
    return options_.Now ? options_.Now() : ReverseCache::Clock::now();
}

bool ReverseLookup::Start(std::string& error) {
    std::lock_guard<std::mutex> guard(lock_);
    // A ReverseLookup starts at most once; after Stop, the thread has already destroyed the
    // channel.
    if (started_ || stopped_) {
        error = "reverse look-ups were started or stopped before";
        return false;
    }
    InitLibrary();
    auto channel = std::make_unique<Channel>();
    ares_options aresOptions{};
    // Values of zero or below become 1.
    aresOptions.timeout = std::max(1, options_.TimeoutMs);
    aresOptions.tries = std::max(1, options_.Tries);
    aresOptions.sock_state_cb = OnSocketState;
    aresOptions.sock_state_cb_data = &channel->Sockets;
    int status = ares_init_options(&channel->Ares, &aresOptions,
                                   ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB);
    if (status == ARES_SUCCESS && !options_.Servers.empty())
        status = ares_set_servers_ports_csv(channel->Ares, options_.Servers.c_str());
    if (status != ARES_SUCCESS) {
        error = std::string("cannot set up reverse look-ups: ") + ares_strerror(status);
        // Marking look-ups stopped refuses later requests and cancels the requests that were
        // queued before Start.
        CancelQueued();
        return false;
    }
    ares_set_socket_configure_callback(channel->Ares, CloseOnExec, nullptr);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        error = std::string("cannot set up reverse look-ups: ") + std::strerror(errno);
        CancelQueued();
        return false;
    }
    channel_ = std::move(channel);
    started_ = true;
    // The thread starts last because Run reads channel_ and wakeFd_ without a lock.
    thread_ = std::thread(&ReverseLookup::Run, this);
    return true;
}

void ReverseLookup::Wake() {
    const std::uint64_t one = 1;
    // A full counter (never in practice) still wakes the thread; nothing to do on failure.
    (void)!write(wakeFd_, &one, sizeof one);
}

ReverseAnswer ReverseLookup::Request(const IpAddress& address) {
    const ReverseCache::Clock::time_point now = Now();
    ReverseAnswer answer{address, ReverseState::Pending, {}};
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++counts_.Requested;
        if (const ReverseCache::Entry* cached = cache_.Find(address)) {
            // An expired entry still gives its name to the Pending answer.
            answer.Name = cached->Name;
            if (now < cached->Expires) {
                answer.State = cached->State;
                return answer;
            }
        }
        // An address that is already queued or out is not queued a second time.
        if (pending_.count(address) != 0)
            return answer;
        // stopped_ is set by Stop, by a failed Start, or when Run exits.
        if (stopped_ || queue_.size() >= options_.MaxQueued) {
            ++counts_.Refused;
            answer.State = ReverseState::Refused;
            return answer;
        }
        // The thread takes the whole queue when it wakes; only the first entry must wake it.
        wake = started_ && queue_.empty();
        // Before Start, wake stays false; Run takes these addresses on its first pass.
        queue_.push_back(address);
        pending_.insert(address);
    }
    if (wake)
        Wake();
    return answer;
}

ReverseAnswer ReverseLookup::Find(const IpAddress& address) const {
    const ReverseCache::Clock::time_point now = Now();
    std::lock_guard<std::mutex> guard(lock_);
    // Pending is checked first, so an address being renewed reads as Pending rather than as its
    // expired entry.
    if (pending_.count(address) != 0)
        return {address, ReverseState::Pending, {}};
    const ReverseCache::Entry* cached = cache_.Find(address);
    if (cached == nullptr || now >= cached->Expires)
        return {address, ReverseState::Unknown, {}};
    return {address, cached->State, cached->Name};
}

std::string ReverseLookup::Known(const IpAddress& address) const {
    const ReverseCache::Clock::time_point now = Now();
    std::lock_guard<std::mutex> guard(lock_);
    const ReverseCache::Entry* cached = cache_.Find(address);
    if (cached == nullptr || cached->State != ReverseState::Named)
        return {};
    // An expired name stays shown while a look-up renews it, rather than blink out.
    if (now >= cached->Expires && pending_.count(address) == 0)
        return {};
    return cached->Name;
}

std::vector<ReverseAnswer> ReverseLookup::TakeAnswers() {
    std::deque<ReverseAnswer> taken;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only the swap happens under the lock; the vector is built after the lock is released.
        taken.swap(answers_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

ReverseLookupCounts ReverseLookup::Counts() const {
    std::lock_guard<std::mutex> guard(lock_);
    ReverseLookupCounts counts = counts_;
    // These fields come from the live state at the time of the call.
    counts.CacheDropped = cache_.Dropped();
    counts.Queued = queue_.size();
    counts.InFlight = inFlight_;
    return counts;
}

void ReverseLookup::CancelQueued() {
    stopped_ = true;
    // Look-ups already out stay in pending_ until Finish erases them with a cancelled status.
    counts_.Cancelled += queue_.size();
    for (const IpAddress& address : queue_)
        pending_.erase(address);
    queue_.clear();
}

void ReverseLookup::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A second Stop, or the destructor after Stop or after a failed Start, returns here.
        if (stopped_ && !thread_.joinable())
            return;
        CancelQueued();
    }
    if (thread_.joinable()) {
        // The wake makes poll return so that Run sees stopped_ and leaves its loop.
        Wake();
        thread_.join();
    }
}

void ReverseLookup::Finish(const IpAddress& address, int status, ByteView answer) {
    ReverseCache::Entry entry;
    bool cancelled = false;
    switch (status) {
        case ARES_SUCCESS:
            // A successful reply that yields no name counts as NoName.
            if (std::optional<std::string> name = PtrName(answer, address)) {
                entry.State = ReverseState::Named;
                entry.Name = std::move(*name);
            } else {
                entry.State = ReverseState::NoName;
            }
            break;
        case ARES_ENOTFOUND:
        case ARES_ENODATA:
            entry.State = ReverseState::NoName;
            break;
        case ARES_ECANCELLED:
        case ARES_EDESTRUCTION:
            // A cancelled look-up is neither cached nor added to the answers.
            cancelled = true;
            break;
        default:
            entry.State = ReverseState::Failed;
    }
    std::chrono::seconds ttl = options_.FailureTtl;
    if (entry.State == ReverseState::NoName) {
        ttl = options_.NegativeTtl;
    } else if (entry.State == ReverseState::Named) {
        const std::optional<std::uint32_t> recordTtl = AnswerTtl(answer);
        // The upper bound is never below MinTtl, so the range stays valid; with the defaults, a
        // TTL of 30 gives 60 seconds and a TTL of 100000 gives 86400.
        ttl = recordTtl ? std::clamp(std::chrono::seconds(*recordTtl), options_.MinTtl,
                                     std::max(options_.MinTtl, options_.MaxTtl))
                        : options_.DefaultTtl;
    }
    entry.Expires = Now() + ttl;

    std::lock_guard<std::mutex> guard(lock_);
    // Balances the increment made in Run when the query was sent.
    --inFlight_;
    pending_.erase(address);
    if (cancelled) {
        ++counts_.Cancelled;
        return;
    }
    ++(entry.State == ReverseState::Named    ? counts_.Named
       : entry.State == ReverseState::NoName ? counts_.NoName
                                             : counts_.Failed);
    // A MaxAnswersKept of 0 is treated as 1; the answer that has waited longest gives way.
    if (answers_.size() >= std::max<std::size_t>(1, options_.MaxAnswersKept)) {
        answers_.pop_front();
        ++counts_.AnswersDropped;
    }
    answers_.push_back({address, entry.State, entry.Name});
    cache_.Store(address, std::move(entry));
}

void ReverseLookup::Run() {
    pthread_setname_np(pthread_self(), ThreadName);
    ares_channel ares = channel_->Ares;
    // The lambda captures nothing, so it converts to the plain function pointer that c-ares
    // expects.
    const auto onAnswer = [](void* data, int status, int /*timeouts*/, unsigned char* bytes,
                             int length) {
        // Takes ownership of the Query allocated in Run, so it is deleted once Finish returns.
        const std::unique_ptr<Query> query(static_cast<Query*>(data));
        // A null answer or a length of zero or below becomes an empty view, as happens on a
        // time-out.
        const ByteView answer(bytes, bytes != nullptr && length > 0 ? std::size_t(length) : 0);
        query->Self->Finish(query->Address, status, answer);
    };
    std::vector<IpAddress> asking;
    std::vector<pollfd> watched;
    for (;;) {
        asking.clear();
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopped_)
                break;
            // A MaxInFlight of 0 is treated as 1; the rest of the queue waits for a later pass of
            // the loop.
            while (!queue_.empty() && inFlight_ < std::max<std::size_t>(1, options_.MaxInFlight)) {
                asking.push_back(queue_.front());
                queue_.pop_front();
                ++inFlight_;
            }
            counts_.Asked += asking.size();
        }
        // c-ares may answer inside ares_query (a name it refuses, no server): no lock is held.
        for (const IpAddress& address : asking)
            ares_query(ares, ReverseQueryName(address).c_str(), DnsClassIn, DnsTypePtr, onAnswer,
                       new Query{this, address});

        watched.clear();
        // Slot 0 always holds the eventfd, so the sockets start at index 1.
        watched.push_back({wakeFd_, POLLIN, 0});
        for (const auto& [socket, events] : channel_->Sockets)
            watched.push_back({socket, events, 0});
        timeval wait{};
        const timeval* until = ares_timeout(ares, nullptr, &wait);
        // Rounded up, so a time-out due in less than a millisecond does not spin.
        const int waitMs = until == nullptr
                               ? -1
                               : static_cast<int>(until->tv_sec * 1000 + until->tv_usec / 1000 + 1);
        // EINTR leads to another pass of the loop; any other poll error ends the thread.
        if (poll(watched.data(), watched.size(), waitMs) < 0 && errno != EINTR)
            break;
        if (watched[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!read(wakeFd_, &count, sizeof count);
        }
        for (std::size_t i = 1; i < watched.size(); ++i) {
            const short ready = watched[i].revents;
            if (ready == 0)
                continue;
            // An error or hang-up is reported as readable, so that c-ares reads from the socket
            // and notices the failure.
            const bool readable = (ready & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool writable = (ready & POLLOUT) != 0;
            ares_process_fd(ares, readable ? watched[i].fd : ARES_SOCKET_BAD,
                            writable ? watched[i].fd : ARES_SOCKET_BAD);
        }
        // With both sockets set to ARES_SOCKET_BAD, c-ares handles only the time-outs that are
        // due.
        ares_process_fd(ares, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
    }
    // Every look-up still out ends here with ARES_ECANCELLED; the channel goes with the thread.
    ares_cancel(ares);
    // The Channel destructor calls ares_destroy on this thread.
    channel_.reset();
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;  // also after a failed poll: later requests are refused, not queued for none
}

}  // namespace quillon
