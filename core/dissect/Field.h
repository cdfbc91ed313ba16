#pragma once
// The decoded form of a packet: a tree of named fields, each tied to the bytes it came from.

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

enum class FieldKind : std::uint8_t {
    Label,      // a heading: a layer, a group of fields, a record
    Number,     // Number holds the value
    Text,       // Value holds the value (names, addresses, strings)
    Malformed,  // bytes that do not decode as they should; Text says why
};

struct Field {
    std::string Name;  // the display-filter name ("ip.ttl"); empty for a heading without one
    std::string Text;  // the line shown ("Time to Live: 64")
    FieldKind Kind = FieldKind::Label;
    std::uint64_t Number = 0;
    std::string Value;
    std::uint32_t Offset = 0;  // in the datagram
    std::uint32_t Length = 0;
    std::vector<Field> Children;
};

// A whole packet: its layers (each a Label field named "ip", "tcp", "dns" ...), the protocol the
// packet is best described by and its one-line summary.
struct Dissection {
    std::vector<Field> Layers;
    std::string Protocol;
    std::string Info;
    std::string ServerName;  // a TLS or QUIC ClientHello's server name, when one came
};

// Adds a heading `text` named `name` over [offset, offset+length) to `parent`.
Field& AddLabel(Field& parent, std::string name, std::string text, std::size_t offset,
                std::size_t length);
// Adds a numeric field whose line is "label: shown" (the decimal value when `shown` is empty).
Field& AddNumber(Field& parent, std::string name, const std::string& label, std::uint64_t value,
                 std::size_t offset, std::size_t length, const std::string& shown = {});
// Adds a text field whose line is "label: value".
Field& AddText(Field& parent, std::string name, const std::string& label, std::string value,
               std::size_t offset, std::size_t length);
// Adds "Malformed: what" over [offset, end): bytes that do not decode as they should.
Field& AddMalformed(Field& parent, const std::string& what, std::size_t offset, std::size_t end);

// The first field named `name`, depth first through `layers`; null when none.
const Field* FindField(const std::vector<Field>& layers, const std::string& name);
// Every field named `name`, depth first.
std::vector<const Field*> FindFields(const std::vector<Field>& layers, const std::string& name);
// The field's value as text: its number in decimal, or its text value.
std::string FieldValueText(const Field& field);

// "0x" and `digits` lower-case hex digits of `value`.
std::string Hex(std::uint64_t value, int digits);

}  // namespace quillon
