/*
 * udpflood - bounded UDP datagram generator for loopback capture benchmarks.
 *
 * Sends COUNT datagrams of SIZE payload bytes to a 127.0.0.0/8 address (or ::1), as
 * fast as possible (-r 0) or paced at RATE packets/s, then prints one line:
 *   sent=N errors=E elapsed=S.ssssss rate=PPS offered=RATE size=SIZE sink=MODE [sink_read=N]
 *
 * Safety: the destination must be in 127.0.0.0/8 (refused otherwise); the run
 * is bounded by COUNT (<= 1e9) and by a wall-clock limit (-t, default 60 s).
 *
 * Sink (so the kernel does not answer with ICMP port-unreachable, which would
 * add a second packet per datagram on lo):
 *   -k bind  (default) bind a UDP socket on DST:PORT and never read it; the
 *            kernel discards datagrams once its receive buffer is full
 *            (counted in /proc/net/snmp Udp RcvbufErrors). Costs no CPU.
 *   -k read  a receiver thread reads and discards (recvmmsg); costs CPU.
 *   -k none  no sink: every datagram triggers an ICMP port-unreachable.
 *
 * The first 8 bytes of the payload (if SIZE >= 8) carry a big-endian
 * sequence number so captures can be checked for loss/order.
 *
 * Build: gcc -O2 -Wall -o /tmp/udpflood udpflood.c -lpthread
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define MAXBATCH 256

static volatile sig_atomic_t stop_flag;
static volatile int sink_done;
static unsigned long long sink_count;

static void on_sig(int s) {
    (void)s;
    stop_flag = 1;
}

static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void usage(const char* p) {
    fprintf(stderr,
            "usage: %s [-d 127.x.y.z|::1] [-p port] [-n count] [-s payload_bytes]\n"
            "          [-r pps (0=max)] [-t max_seconds] [-b batch] [-k bind|read|none]\n"
            "defaults: -d 127.0.0.1 -p 9999 -n 1000000 -s 64 -r 0 -t 60 -b 32 -k bind\n",
            p);
    exit(2);
}

static void* sink_thread(void* arg) {
    int fd = *(int*)arg;
    enum { VL = 64 };
    static char bufs[VL][2048];
    struct mmsghdr mm[VL];
    struct iovec iov[VL];
    memset(mm, 0, sizeof mm);
    for (int i = 0; i < VL; i++) {
        iov[i].iov_base = bufs[i];
        iov[i].iov_len = sizeof bufs[i];
        mm[i].msg_hdr.msg_iov = &iov[i];
        mm[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        int r = recvmmsg(fd, mm, VL, MSG_DONTWAIT, NULL);
        if (r > 0) {
            __atomic_add_fetch(&sink_count, (unsigned long long)r, __ATOMIC_RELAXED);
            continue;
        }
        if (sink_done)
            break;
        /* block briefly (SO_RCVTIMEO is set) */
        r = recvmmsg(fd, mm, VL, MSG_WAITFORONE, NULL);
        if (r > 0)
            __atomic_add_fetch(&sink_count, (unsigned long long)r, __ATOMIC_RELAXED);
    }
    return NULL;
}

int main(int argc, char** argv) {
    const char *dst = "127.0.0.1", *sinkmode = "bind";
    int port = 9999, size = 64, batch = 32, opt;
    unsigned long long count = 1000000ULL;
    double rate = 0, tmax = 60;

    while ((opt = getopt(argc, argv, "d:p:n:s:r:t:b:k:h")) != -1) {
        switch (opt) {
            case 'd':
                dst = optarg;
                break;
            case 'p':
                port = atoi(optarg);
                break;
            case 'n':
                count = strtoull(optarg, NULL, 10);
                break;
            case 's':
                size = atoi(optarg);
                break;
            case 'r':
                rate = atof(optarg);
                break;
            case 't':
                tmax = atof(optarg);
                break;
            case 'b':
                batch = atoi(optarg);
                break;
            case 'k':
                sinkmode = optarg;
                break;
            default:
                usage(argv[0]);
        }
    }
    if (port <= 0 || port > 65535 || size < 0 || size > 65507 || batch < 1 || batch > MAXBATCH ||
        count == 0 || count > 1000000000ULL || tmax <= 0 || tmax > 3600 || rate < 0)
        usage(argv[0]);

    /* IPv4 within 127.0.0.0/8, or the IPv6 loopback address ::1; nothing else */
    struct sockaddr_storage ss;
    socklen_t salen;
    int family;
    memset(&ss, 0, sizeof ss);
    if (strchr(dst, ':') != NULL) {
        struct sockaddr_in6* s6 = (struct sockaddr_in6*)&ss;
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(port);
        if (inet_pton(AF_INET6, dst, &s6->sin6_addr) != 1) {
            fprintf(stderr, "bad address %s\n", dst);
            return 2;
        }
        if (!IN6_IS_ADDR_LOOPBACK(&s6->sin6_addr)) {
            fprintf(stderr, "refusing: destination %s is not ::1\n", dst);
            return 2;
        }
        family = AF_INET6;
        salen = sizeof *s6;
    } else {
        struct sockaddr_in* s4 = (struct sockaddr_in*)&ss;
        s4->sin_family = AF_INET;
        s4->sin_port = htons(port);
        if (inet_pton(AF_INET, dst, &s4->sin_addr) != 1) {
            fprintf(stderr, "bad address %s\n", dst);
            return 2;
        }
        if ((ntohl(s4->sin_addr.s_addr) >> 24) != 127) {
            fprintf(stderr, "refusing: destination %s is not in 127.0.0.0/8\n", dst);
            return 2;
        }
        family = AF_INET;
        salen = sizeof *s4;
    }

    signal(SIGINT, on_sig);
    signal(SIGTERM, on_sig);
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    /* sink */
    int sfd = -1;
    pthread_t sth;
    int have_thread = 0;
    if (strcmp(sinkmode, "none") != 0) {
        sfd = socket(family, SOCK_DGRAM, 0);
        int one = 1;
        setsockopt(sfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(sfd, (struct sockaddr*)&ss, salen) < 0) {
            fprintf(stderr, "sink bind %s:%d: %s\n", dst, port, strerror(errno));
            return 1;
        }
        if (strcmp(sinkmode, "read") == 0) {
            int rb = 8 << 20;
            setsockopt(sfd, SOL_SOCKET, SO_RCVBUFFORCE, &rb, sizeof rb);
            struct timeval tv = {0, 100000};
            setsockopt(sfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            if (pthread_create(&sth, NULL, sink_thread, &sfd) != 0) {
                perror("pthread_create");
                return 1;
            }
            have_thread = 1;
        } else if (strcmp(sinkmode, "bind") != 0) {
            usage(argv[0]);
        }
    }

    int fd = socket(family, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket");
        return 1;
    }
    int sb = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &sb, sizeof sb);
    if (connect(fd, (struct sockaddr*)&ss, salen) < 0) {
        perror("connect");
        return 1;
    }

    static char bufs[MAXBATCH][65536];
    struct mmsghdr mm[MAXBATCH];
    struct iovec iov[MAXBATCH];
    memset(mm, 0, sizeof mm);
    for (int i = 0; i < batch; i++) {
        memset(bufs[i], 'x', size);
        iov[i].iov_base = bufs[i];
        iov[i].iov_len = size;
        mm[i].msg_hdr.msg_iov = &iov[i];
        mm[i].msg_hdr.msg_iovlen = 1;
    }

    unsigned long long sent = 0, errors = 0;
    double t0 = now_s(), deadline = t0 + tmax, t = t0;
    while (sent < count && !stop_flag) {
        t = now_s();
        if (t >= deadline)
            break;
        unsigned long long want = count - sent;
        if (rate > 0) {
            /* how many should have gone by now (allow up to one batch ahead) */
            unsigned long long due = (unsigned long long)((t - t0) * rate) + 1;
            if (due > count)
                due = count;
            if (due <= sent) {
                double next = t0 + (double)sent / rate;
                double dt = next - t;
                if (dt > 0.00002) {
                    struct timespec ts = {(time_t)dt, (long)((dt - (time_t)dt) * 1e9)};
                    nanosleep(&ts, NULL);
                }
                continue;
            }
            want = due - sent;
        }
        int n = want > (unsigned long long)batch ? batch : (int)want;
        for (int i = 0; i < n && size >= 8; i++) {
            uint64_t seq = sent + i;
            for (int b = 0; b < 8; b++)
                bufs[i][b] = (char)(seq >> (56 - 8 * b));
        }
        int r = sendmmsg(fd, mm, n, 0);
        if (r > 0)
            sent += r;
        else
            errors++; /* e.g. ECONNREFUSED with -k none, ENOBUFS; retried */
        if (errors > 10000000ULL)
            break;
    }
    double el = now_s() - t0;

    unsigned long long sread = 0;
    if (have_thread) {
        usleep(200000); /* let the reader drain */
        sink_done = 1;
        pthread_join(sth, NULL);
        sread = sink_count;
    }
    printf("sent=%llu errors=%llu elapsed=%.6f rate=%.0f offered=%.0f size=%d sink=%s", sent,
           errors, el, el > 0 ? sent / el : 0.0, rate, size, sinkmode);
    if (have_thread)
        printf(" sink_read=%llu", sread);
    printf("\n");
    fflush(stdout);
    if (sfd >= 0)
        close(sfd);
    close(fd);
    return 0;
}
