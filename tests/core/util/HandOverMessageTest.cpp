/*
 * Tests the hand-over message, which carries the command-line text and, optionally, a list of
 * paths. After the text comes a NUL byte, then one frame per path: a 4-byte big-endian length
 * followed by the path bytes. Encoding leaves out paths that are empty or too long, and stops
 * adding paths once the size limit is reached. Decoding reports Damaged and drops every path when
 * any frame is malformed, but it always keeps the text.
 */
#include "core/util/HandOverMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

using namespace std::string_literals;

// Writes the length high byte first, so 14 becomes 00 00 00 0E, then appends the bytes as given.
// The hostile cases therefore can claim a length that does not match what follows.
std::string Frame(std::uint32_t length, const std::string& bytes) {
    std::string frame;
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    return frame + bytes;
}

TEST(HandOverMessage, TextAndPathsGoThereAndBack) {
    const std::vector<std::string> paths = {"/home/u/a.pcap", "/tmp/b c.pcapng",
                                            "/x/\xE9\xFF\x01"s};
    const std::string bytes = EncodeHandOver("a.pcap b c.pcapng ", paths);
    // The 18-byte text is followed by one NUL, which makes 19 bytes, and the first frame takes 4 +
    // 14 = 18 bytes.
    EXPECT_EQ(bytes.substr(0, 19), "a.pcap b c.pcapng \0"s) << "the text first, as before";
    EXPECT_EQ(bytes.substr(19, 18), Frame(14, "/home/u/a.pcap"));
    const HandOverMessage message = DecodeHandOver(bytes);
    EXPECT_EQ(message.Text, "a.pcap b c.pcapng ");
    EXPECT_EQ(message.Paths, paths);
    EXPECT_FALSE(message.Damaged);
}

TEST(HandOverMessage, WithoutPathsOnlyTheTextIsSent) {
    // With no paths, no NUL is added, so the encoding is exactly the text.
    EXPECT_EQ(EncodeHandOver("a.pd ", {}), "a.pd ");
    EXPECT_EQ(EncodeHandOver("", {}), "");
    const HandOverMessage message = DecodeHandOver("a.pd ");
    EXPECT_EQ(message.Text, "a.pd ");
    EXPECT_TRUE(message.Paths.empty());
    // The text may be empty while paths are sent (the last parameter named a program).
    EXPECT_EQ(DecodeHandOver(EncodeHandOver("", {"/x.exe"})).Paths,
              std::vector<std::string>{"/x.exe"});
}

// Encoding drops the empty path and the one a byte over MaxHandOverPathBytes, and keeps the
// remaining paths in order.
TEST(HandOverMessage, PathsThatDoNotFitAreLeftOutWhenSending) {
    const std::string longest(MaxHandOverPathBytes, 'p');
    const std::vector<std::string> paths = {"", longest + "p", longest, "/a"};
    EXPECT_EQ(DecodeHandOver(EncodeHandOver("t ", paths)).Paths,
              (std::vector<std::string>{longest, "/a"}));

    // Each 996-byte path makes a 1000-byte frame, and the text "t " plus its NUL takes 3 bytes.
    // Only (MaxHandOverBytes - 3) / 1000 whole frames fit, and the rest are left out without
    // marking the message damaged.
    std::vector<std::string> many(MaxHandOverBytes / 1000, std::string(996, 'm'));
    const std::string bytes = EncodeHandOver("t ", many);
    EXPECT_LE(bytes.size(), MaxHandOverBytes);
    const HandOverMessage message = DecodeHandOver(bytes);
    EXPECT_FALSE(message.Damaged);
    EXPECT_EQ(message.Paths.size(), (MaxHandOverBytes - 3) / 1000);
}

// Every case must keep the text, set Damaged and return no paths at all. This includes the case
// where a valid frame comes before the bad one.
TEST(HandOverMessage, HostileFramesDropEveryPathAndKeepTheText) {
    struct Case {
        const char* name;
        std::string frames;
    };
    const Case cases[] = {
        {"a length of four gigabytes", Frame(0xFFFFFFFF, "/a")},
        {"a length just beyond a path", Frame(MaxHandOverPathBytes + 1, std::string(5000, 'x'))},
        {"a length beyond the bytes sent", Frame(10, "/a")},
        {"an empty frame", Frame(0, "")},
        {"a header cut short", Frame(2, "/a") + "\0\0"s},
        {"a good frame then a bad one", Frame(2, "/a") + Frame(0x7FFFFFFF, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "a.pd " followed by the NUL separator is the text part that every hostile frame sequence
        // is appended to.
        const HandOverMessage message = DecodeHandOver("a.pd \0"s + c.frames);
        EXPECT_EQ(message.Text, "a.pd ");
        EXPECT_TRUE(message.Damaged);
        EXPECT_TRUE(message.Paths.empty());
    }
}

}  // namespace
}  // namespace quillon
