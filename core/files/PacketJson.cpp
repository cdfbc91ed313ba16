/*
 * Turns decoded packets into JSON text and writes whole capture files as one JSON array.
 * PacketJsonText builds one object per packet: a "frame" member of summary values, then one member
 * per decoded layer, whose fields FieldsObject nests through Put. ExportPacketsJson reads each
 * input with PcapReader, dissects each datagram and streams the objects out with commas between
 * them. ExportJsonCommand writes either to standard output or to a temporary file beside the
 * target, which is renamed over the target only after all was written and closed.
 */
#include "core/files/PacketJson.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/datagram/IpVersions.h"
#include "core/dissect/Dissect.h"
#include "core/sources/PcapReader.h"
#include "core/util/StampSplit.h"

namespace quillon {

namespace {

using Json = nlohmann::ordered_json;

// Adds `value` under `key`. For example, putting "a":1 and then "a":2 gives "a":[1,2], and a third
// value appends to make [1,2,3].
void Put(Json& object, const std::string& key, Json value) {
    auto at = object.find(key);
    if (at == object.end()) {
        object.emplace(key, std::move(value));
    } else {
        // A name that comes again (two answers, two cipher suites) makes a list.
        if (!at->is_array()) {
            Json list = Json::array();
            list.push_back(std::move(*at));
            *at = std::move(list);
        }
        at->push_back(std::move(value));
    }
}

// Builds one object from a field list. A named field maps its name to its number, its text value
// or its display text according to Kind, and its children go under name + "_tree". An unnamed
// field is keyed by its display text and holds its children's object, or an empty string when it
// has none.
Json FieldsObject(const std::vector<Field>& fields) {
    Json object = Json::object();
    for (const Field& field : fields) {
        if (field.Name.empty()) {
            Put(object, field.Text,
                field.Children.empty() ? Json("") : FieldsObject(field.Children));
            continue;
        }
        Json value;
        switch (field.Kind) {
            case FieldKind::Number:
                value = field.Number;
                break;
            case FieldKind::Text:
                value = field.Value;
                break;
            default:
                value = field.Text;
                break;
        }
        Put(object, field.Name, std::move(value));
        if (!field.Children.empty())
            Put(object, field.Name + "_tree", FieldsObject(field.Children));
    }
    return object;
}

// Seconds, a dot, then six digits of microseconds: 1500000 gives "1.500000".
std::string EpochText(std::int64_t timestampUs) {
    const StampSplit split = SplitStampUs(timestampUs);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(split.Seconds),
                  static_cast<long long>(split.Micros));
    return text;
}

}  // namespace

std::string PacketJsonText(std::uint64_t number, std::int64_t timestampUs, std::size_t wireBytes,
                           std::size_t capturedBytes, const Dissection& dissection) {
    Json layers = Json::object();
    std::string protocols;
    for (const Field& layer : dissection.Layers)
        protocols += (protocols.empty() ? "" : ":") + layer.Name;
    layers["frame"] =
        Json{{"frame.number", number},         {"frame.time_epoch", EpochText(timestampUs)},
             {"frame.len", wireBytes},         {"frame.cap_len", capturedBytes},
             {"frame.protocols", protocols},   {"_ws.col.protocol", dissection.Protocol},
             {"_ws.col.info", dissection.Info}};
    // ordered_json keeps insertion order, so the layers follow "frame". A layer name seen twice
    // becomes a list through Put.
    for (const Field& layer : dissection.Layers)
        Put(layers, layer.Name, FieldsObject(layer.Children));
    Json packet = Json::object();
    packet["number"] = number;
    packet["time"] = EpochText(timestampUs);
    packet["layers"] = std::move(layers);
    // Indented two spaces. Invalid UTF-8 in field text is replaced by the replacement character
    // instead of making dump throw.
    return packet.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool ExportPacketsJson(const std::vector<std::string>& inputs, std::FILE* out, std::string& error) {
    std::uint64_t number = 0;
    // Decides whether a comma goes before the next object, across file boundaries too.
    bool first = true;
    if (std::fputs("[\n", out) == EOF) {
        error = std::strerror(errno);
        return false;
    }
    for (const std::string& input : inputs) {
        std::FILE* stream = std::fopen(input.c_str(), "rb");
        if (!stream) {
            error = input + ": " + std::strerror(errno);
            return false;
        }
        std::string openError;
        std::unique_ptr<PcapReader> reader =
            PcapReader::Open(stream, openError, IpVersions::V4AndV6);
        if (!reader) {
            error = input + ": " + openError;
            return false;
        }
        // A fresh context per file, so state kept from packet to packet never carries from one
        // capture into the next.
        DissectContext context;
        ByteView datagram;
        std::size_t wireBytes = 0;
        std::int64_t timestampUs = 0;
        while (true) {
            const PcapReader::Next next = reader->Read(datagram, wireBytes, timestampUs);
            if (next == PcapReader::Next::End)
                break;
            if (next == PcapReader::Next::Failed) {
                error = input + ": " + reader->EndText();
                return false;
            }
            ++number;
            const std::string text = PacketJsonText(number, timestampUs, wireBytes, datagram.size(),
                                                    Dissect(datagram, &context));
            // The separator goes before every object but the first, so the array has no trailing
            // comma. Write errors here carry no file name.
            if ((!first && std::fputs(",\n", out) == EOF) ||
                std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
                error = std::strerror(errno);
                return false;
            }
            first = false;
        }
    }
    if (std::fputs("\n]\n", out) == EOF || std::fflush(out) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// Exit status is 2 for too few arguments, 1 for any failure and 0 on success.
int ExportJsonCommand(const std::vector<std::string>& arguments, std::FILE* errors) {
    if (arguments.size() < 2) {
        std::fputs("usage: quillon --export-json OUT.json FILE...   (OUT - is standard output)\n",
                   errors);
        return 2;
    }
    const std::string& output = arguments.front();
    const std::vector<std::string> inputs(arguments.begin() + 1, arguments.end());
    std::string error;
    if (output == "-") {
        if (!ExportPacketsJson(inputs, stdout, error)) {
            std::fprintf(errors, "quillon: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    // mkstemp replaces the six X's with a unique suffix and creates the file in the output's own
    // directory, where rename can then replace the target.
    std::string temporary = output + ".XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        std::fprintf(errors, "quillon: %s: %s\n", output.c_str(), std::strerror(errno));
        return 1;
    }
    std::FILE* out = fdopen(descriptor, "w");
    if (!out) {
        std::fprintf(errors, "quillon: %s: %s\n", output.c_str(), std::strerror(errno));
        close(descriptor);
        unlink(temporary.c_str());
        return 1;
    }
    std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
    bool ok = ExportPacketsJson(inputs, out, error);
    // fclose flushes the 1 MiB buffer, so a deferred write error may only show here. An earlier
    // error keeps its own message.
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = output + ": " + std::strerror(errno);
    }
    if (ok && std::rename(temporary.c_str(), output.c_str()) != 0) {
        ok = false;
        error = output + ": " + std::strerror(errno);
    }
    // On any failure the temporary file is removed, so the target keeps whatever it held before.
    if (!ok) {
        unlink(temporary.c_str());
        std::fprintf(errors, "quillon: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace quillon
