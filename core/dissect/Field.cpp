/*
 * Builds and searches the field tree. Each Add function appends one child through Append, which
 * sets the child's kind, line and byte range, and returns a reference so callers can nest further
 * fields under it. That reference may be invalidated once the same parent gains another child,
 * since Children is a vector. FindField and FindFields share one pre-order walk over the layers.
 */
#include "core/dissect/Field.h"

#include <cstdio>
#include <utility>

namespace quillon {

namespace {

Field& Append(Field& parent, std::string name, std::string text, FieldKind kind, std::size_t offset,
              std::size_t length) {
    Field& field = parent.Children.emplace_back();
    field.Name = std::move(name);
    field.Text = std::move(text);
    field.Kind = kind;
    field.Offset = static_cast<std::uint32_t>(offset);
    field.Length = static_cast<std::uint32_t>(length);
    return field;
}

void Collect(const std::vector<Field>& fields, const std::string& name,
             std::vector<const Field*>& out, bool firstOnly) {
    for (const Field& field : fields) {
        // Checked before each sibling, so with firstOnly the walk stops right after the first
        // match, even one found deep in an earlier subtree.
        if (firstOnly && !out.empty())
            return;
        if (field.Name == name)
            out.push_back(&field);
        Collect(field.Children, name, out, firstOnly);
    }
}

}  // namespace

Field& AddLabel(Field& parent, std::string name, std::string text, std::size_t offset,
                std::size_t length) {
    return Append(parent, std::move(name), std::move(text), FieldKind::Label, offset, length);
}

Field& AddNumber(Field& parent, std::string name, const std::string& label, std::uint64_t value,
                 std::size_t offset, std::size_t length, const std::string& shown) {
    Field& field = Append(parent, std::move(name),
                          label + ": " + (shown.empty() ? std::to_string(value) : shown),
                          FieldKind::Number, offset, length);
    field.Number = value;
    return field;
}

Field& AddText(Field& parent, std::string name, const std::string& label, std::string value,
               std::size_t offset, std::size_t length) {
    Field& field =
        Append(parent, std::move(name), label + ": " + value, FieldKind::Text, offset, length);
    field.Value = std::move(value);
    return field;
}

Field& AddMalformed(Field& parent, const std::string& what, std::size_t offset, std::size_t end) {
    // An end at or before `offset` gives a zero length rather than a wrapped one.
    return Append(parent, "_ws.malformed", "Malformed: " + what, FieldKind::Malformed, offset,
                  end > offset ? end - offset : 0);
}

const Field* FindField(const std::vector<Field>& layers, const std::string& name) {
    std::vector<const Field*> found;
    Collect(layers, name, found, true);
    return found.empty() ? nullptr : found.front();
}

std::vector<const Field*> FindFields(const std::vector<Field>& layers, const std::string& name) {
    std::vector<const Field*> found;
    Collect(layers, name, found, false);
    return found;
}

std::string FieldValueText(const Field& field) {
    // Fields from AddLabel or AddMalformed carry no Value, so they give empty text.
    return field.Kind == FieldKind::Number ? std::to_string(field.Number) : field.Value;
}

std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    // Zero-padded to at least `digits` digits: Hex(0x1a, 4) gives "0x001a", and a wider value
    // keeps all of its digits.
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace quillon
