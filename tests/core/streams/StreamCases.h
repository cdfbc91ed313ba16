#pragma once
// The capture files the stream tests compare with tshark: each shows one way a stream goes wrong.

#include <string>
#include <utility>
#include <vector>

#include "StreamPcaps.h"

namespace quillon::streamtests {

struct NamedCapture {
    std::string Name;
    Capture Frames;
};

inline const End Client{1, 40000}, Server{2, 80};

inline std::string Filled(char letter, std::size_t size) {
    return std::string(size, letter);
}

inline std::vector<NamedCapture> StreamCases() {
    std::vector<NamedCapture> cases;
    auto add = [&](const std::string& name) -> Capture& {
        cases.push_back({name, Capture{}});
        return cases.back().Frames;
    };
    {
        // A clean exchange; then the same port pair again after the close, and a third time
        // with a new SYN while the second is open (the first SYN sent twice stays one stream).
        Capture& capture = add("clean-and-reused");
        Connection first(capture, Client, Server);
        first.Open();
        first.Send(0, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        first.Send(1, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        first.Acknowledge(0);
        first.Close();
        Connection second(capture, Client, Server, 90000, 7000);
        capture.Tcp(Client, Server, 90000, 0, Syn);
        second.Open();
        second.Send(0, "second");
        second.Acknowledge(1);
        Connection third(capture, Client, Server, 300000, 8000);
        third.Open();
        third.Send(0, "third");
        third.Send(1, "answer");
    }
    {
        // A segment lost and never sent again: the other end's ACK gives the gap up. A second
        // gap at the end is never acknowledged.
        Capture& capture = add("lost");
        Connection c(capture, Client, Server);
        c.Open();
        c.Send(0, Filled('A', 100));
        c.Send(0, Filled('B', 100), 0, true, false);
        c.Send(0, Filled('C', 100));
        c.Send(1, "ok");
        c.Send(0, Filled('D', 50), 0, true, false);
        c.Send(0, Filled('E', 50));
        c.Acknowledge(1, c.Next(0) - 50);
    }
    {
        // Segments sent again: the same bytes, and once with other bytes (the first copy stays).
        Capture& capture = add("duplicated");
        Connection c(capture, Client, Server);
        c.Open();
        const std::uint32_t first = c.Send(0, Filled('a', 200));
        c.Resend(0, first, Filled('a', 200));
        const std::uint32_t second = c.Send(0, Filled('b', 200));
        c.Resend(0, second, Filled('X', 200));
        c.Acknowledge(1);
        c.Resend(0, second, Filled('Y', 200));
        c.Send(1, "done");
        c.Close();
    }
    {
        // Segments that arrive in another order than sent.
        Capture& capture = add("reordered");
        Connection c(capture, Client, Server);
        c.Open();
        c.Send(0, "one-", 0, false, false);
        c.Send(0, "two-", 4, false);
        c.Send(0, "four", 13, false);
        c.Send(0, "one-", 0, false);
        c.Send(0, "three", 8, false);
        c.Send(0, "one-two-threefour", 0, true, false);
        c.Acknowledge(1);
        c.Send(1, "reply");
        c.Close();
    }
    {
        // Overlaps: a segment that starts inside bytes already placed, and an in-order segment
        // that runs into one held out of order.
        Capture& capture = add("overlapping");
        Connection c(capture, Client, Server);
        c.Open();
        c.Send(0, "AAAAAAAA");
        c.Send(0, "xxxxBBBBBBBB", -4);
        c.Send(0, "DDDD", 8, false);
        c.Send(0, "CCCCCCCCCCCC", 0, false);
        c.Send(0, "CCCCCCCCDDDD", 0);
        c.Acknowledge(1);
        c.Send(1, "fine");
        c.Close();
    }
    {
        // Sequence numbers that wrap at 2^32 in both directions, with a reorder across the wrap.
        Capture& capture = add("wrapped");
        Connection c(capture, Client, Server, 0xFFFFFFF0u, 0xFFFFFFFEu);
        c.Open();
        c.Send(0, Filled('w', 10));
        c.Send(0, Filled('y', 10), 10, false);
        c.Send(0, Filled('x', 10));
        c.Send(0, Filled('y', 10));
        c.Send(1, Filled('s', 30));
        c.Acknowledge(0);
        c.Close();
    }
    {
        // A capture that starts in the middle of a connection, over IPv6; and a reset one.
        Capture& capture = add("midstream-and-reset");
        const End client6{1, 50000, true}, server6{2, 443, true};
        Connection c(capture, client6, server6, 77777, 88888);
        c.Send(1, "tail of an answer");
        c.Send(0, "next request");
        c.Acknowledge(1);
        Connection r(capture, End{3, 41000}, Server);
        r.Open();
        r.Send(0, "hello?");
        r.Reset(1);
    }
    {
        // A receiver that stops: its window falls to zero, then opens; the sender's segment is
        // lost, three duplicate ACKs follow and it is sent again soon after (fast).
        Capture& capture = add("zero-window-and-dup-acks");
        Connection c(capture, Client, Server);
        c.Open();
        c.Send(0, Filled('p', 1000));
        c.Acknowledge(1, -1, 0);
        c.Acknowledge(1, -1, 0);
        c.Acknowledge(1, -1, 32000);
        const std::uint32_t lost = c.Send(0, Filled('q', 1000), 0, true, false);
        c.Send(0, Filled('r', 1000));
        capture.StepUs = 1000;
        c.Acknowledge(1, lost);
        c.Send(0, Filled('s', 1000));
        c.Acknowledge(1, lost);
        c.Send(0, Filled('t', 1000));
        c.Acknowledge(1, lost);
        c.Acknowledge(1, lost);
        c.Resend(0, lost, Filled('q', 1000));
        capture.StepUs = 10'000;
        c.Acknowledge(1);
        c.Close();
    }
    {
        // UDP: two pairs, datagrams both ways, one empty.
        Capture& capture = add("udp");
        const End a{1, 5353}, b{2, 53}, d{4, 123};
        capture.Udp(a, b, Bytes("query one"));
        capture.Udp(b, a, Bytes("answer one"));
        capture.Udp(a, d, Bytes("time?"));
        capture.Udp(a, b, {});
        capture.Udp(a, b, Bytes("query two"));
        capture.Udp(d, a, Bytes("time!"));
    }
    return cases;
}

}  // namespace quillon::streamtests
