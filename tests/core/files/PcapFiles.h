#pragma once
// Reading back the pcap files a capture wrote, through libpcap as any other reader would, and
// finding the files of a rotating capture.

#include <pcap/pcap.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::capturefiles {

struct PcapRecord {
    std::int64_t StampUs = 0;
    std::uint32_t Length = 0;
    std::string Bytes;
};

// The records of the pcap file at `path`; `error` gets libpcap's text when it cannot read it all.
inline std::vector<PcapRecord> ReadPcapRecords(const std::filesystem::path& path,
                                               std::string* error) {
    std::vector<PcapRecord> records;
    char message[PCAP_ERRBUF_SIZE];
    pcap_t* file = pcap_open_offline(path.c_str(), message);
    if (file == nullptr) {
        *error = message;
        return records;
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int result;
    while ((result = pcap_next_ex(file, &header, &data)) == 1) {
        records.push_back({std::int64_t{header->ts.tv_sec} * 1000000 + header->ts.tv_usec,
                           header->len,
                           std::string(reinterpret_cast<const char*>(data), header->caplen)});
    }
    if (result != PCAP_ERROR_BREAK)
        *error = pcap_geterr(file);
    pcap_close(file);
    return records;
}

// The files in `dir` whose names begin with `prefix`, sorted by name.
inline std::vector<std::filesystem::path> FilesStartingWith(const std::filesystem::path& dir,
                                                            const std::string& prefix) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace quillon::capturefiles
