/*
 * Walks a value by its reflection data and appends its indented JSON text straight to the caller's
 * string. AppendIndented notes the buffer's length, then Writer::Value picks a branch by kind and
 * is called again from Record, List and Map for what they hold, with the nesting level passed down
 * as an argument. Objects and arrays share Member and Close, which place brackets, commas and line
 * starts around the contents. A value that cannot be written throws Unsupported from whatever
 * depth it sits at, and AppendIndented then cuts the buffer back to the noted length.
 */
#include "platform/json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/json/quote.h"

namespace platform::json {
namespace {

using reflect::ConstRef;
using reflect::Kind;
using reflect::TypeInfo;

// Thrown inside the writer only, to leave a value that cannot be written; turned into
// the Error of AppendIndented.
struct Unsupported {
  std::string message;
};

// The text of a map key: a view of a text key, or the decimal form of an integer key.
class KeyText {
 public:
  // The key must be text or an integer: the last branch reads whatever is left as unsigned, so Map
  // checks the kind first. A text key is not copied, so the map has to stay unchanged while this
  // object is in use.
  explicit KeyText(ConstRef key) {
    const TypeInfo& type = *key.type;
    if (type.kind == Kind::kText) {
      borrowed_ = type.scalar->read_text(key.ptr);
    } else if (type.kind == Kind::kSigned) {
      owned_ = std::to_string(type.scalar->read_signed(key.ptr));
    } else {
      owned_ = std::to_string(type.scalar->read_unsigned(key.ptr));
    }
    is_owned_ = type.kind != Kind::kText;
  }
  // Computed on each call: a moved KeyText has its own copy of `owned_`.
  [[nodiscard]] std::string_view text() const { return is_owned_ ? owned_ : borrowed_; }

 private:
  std::string_view borrowed_;
  std::string owned_;
  bool is_owned_ = false;
};

// Serves one call. It holds references to the buffer and the layout, so both must outlive it;
// nesting is kept in arguments and local counters, not in members.
class Writer {
 public:
  Writer(std::string& out, const Layout& layout) : out_(out), layout_(layout) {
    line_.push_back('\n');
    line_.append(layout_.prefix);
  }

  // `level` is that of the line the value begins on. No line start is written here, so a member's
  // value can follow its key directly.
  void Value(ConstRef value, std::size_t level) {
    const TypeInfo& type = *value.type;
    switch (type.kind) {
      case Kind::kBool:
        out_ += type.scalar->read_bool(value.ptr) ? "true" : "false";
        return;
      case Kind::kSigned:
        Number(type.scalar->read_signed(value.ptr));
        return;
      case Kind::kUnsigned:
        Number(type.scalar->read_unsigned(value.ptr));
        return;
      case Kind::kFloat:
        Float(type.scalar->read_float(value.ptr), type.width);
        return;
      case Kind::kText:
        AppendQuoted(out_, type.scalar->read_text(value.ptr));
        return;
      case Kind::kRecord:
        Record(value, level);
        return;
      case Kind::kList:
        List(value, level);
        return;
      case Kind::kMap:
        Map(value, level);
        return;
      case Kind::kPointer: {
        const void* target = type.pointer->deref(value.ptr);
        if (target == nullptr) {
          out_ += "null";
        } else {
          // A pointer adds no nesting, so its target is written at the same level.
          Value({&type.pointer->pointee(), target}, level);
        }
        return;
      }
      case Kind::kOther:
        break;
    }
    throw Unsupported{std::string("json: unsupported type: ") + type.cpp_type->name()};
  }

 private:
  template <class Integer>
  void Number(Integer n) {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the result
    // needs no check for lack of room.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, n);
    out_.append(digits, result.ptr);
  }

  void Float(double f, std::size_t width) {
    if (!std::isfinite(f)) throw Unsupported{"json: unsupported value: " + std::to_string(f)};
    const double magnitude = std::fabs(f);
    // Zero is tested apart because it is below 1e-6 and would otherwise take the exponent form.
    const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    const std::chars_format format =
        exponent ? std::chars_format::scientific : std::chars_format::fixed;
    char digits[64];
    // A float is converted as a float: 0.1F widened to double would read 0.10000000149011612
    // instead of 0.1.
    const std::to_chars_result result =
        width == sizeof(float)
            ? std::to_chars(digits, digits + sizeof digits, static_cast<float>(f), format)
            : std::to_chars(digits, digits + sizeof digits, f, format);
    auto n = static_cast<std::size_t>(result.ptr - digits);
    // "1e-07" reads "1e-7": a negative two-digit exponent loses its leading zero.
    if (exponent && n >= 4 && digits[n - 4] == 'e' && digits[n - 3] == '-' &&
        digits[n - 2] == '0') {
      // For "1e-07", n is 5: the '7' moves from index 4 to index 3 and n becomes 4. In "1e-100"
      // the 'e' is not at n - 4, so nothing changes.
      digits[n - 2] = digits[n - 1];
      --n;
    }
    out_.append(digits, n);
  }

  // A line start is one append of the first part of `line_`, which holds the newline,
  // the prefix and as many indents as the deepest level written so far.
  void NewLine(std::size_t level) {
    // With a one-character prefix and indent, level 2 gives 1 + 1 + 2 = 4 characters. An empty
    // indent keeps the length constant, so the loop below does not run.
    const std::size_t length = 1 + layout_.prefix.size() + level * layout_.indent.size();
    while (line_.size() < length) line_.append(layout_.indent);
    out_.append(line_.data(), length);
  }

  [[nodiscard]] bool Omitted(std::string_view key) const {
    return std::find(layout_.omit_keys.begin(), layout_.omit_keys.end(), key) !=
           layout_.omit_keys.end();
  }

  // Opens an object or array the first time it gets a member; `open` counts them.
  void Member(char opening, std::size_t level, std::size_t& open) {
    // The comma goes before a later member, not after an earlier one, because the members still to
    // come may be left out.
    if (open++ == 0) {
      out_.push_back(opening);
    } else {
      out_.push_back(',');
    }
    NewLine(level + 1);
  }
  void Close(char opening, char closing, std::size_t level, std::size_t open) {
    // No member was written, so the opening bracket is still due and both land on the current
    // line.
    if (open == 0) {
      out_.push_back(opening);
    } else {
      NewLine(level);
    }
    out_.push_back(closing);
  }

  void Key(std::string_view key) {
    AppendQuoted(out_, key);
    out_ += ": ";
  }

  void Record(ConstRef value, std::size_t level) {
    std::size_t open = 0;
    for (const reflect::FieldInfo& field : value.type->record->fields) {
      // Checked before the value is read, so a field of an unsupported type does no harm under an
      // omitted name.
      if (Omitted(field.name)) continue;
      Member('{', level, open);
      Key(field.name);
      Value(field.Get(value.ptr), level + 1);
    }
    Close('{', '}', level, open);
  }

  void List(ConstRef value, std::size_t level) {
    const reflect::ListOps& list = *value.type->list;
    if (!list.present(value.ptr)) {
      out_ += "null";
      return;
    }
    const TypeInfo& element = list.element();
    const std::size_t size = list.size(value.ptr);
    std::size_t open = 0;
    for (std::size_t i = 0; i < size; ++i) {
      Member('[', level, open);
      Value({&element, list.at(value.ptr, i)}, level + 1);
    }
    Close('[', ']', level, open);
  }

  void Map(ConstRef value, std::size_t level) {
    const reflect::MapOps& map = *value.type->map;
    if (!map.present(value.ptr)) {
      out_ += "null";
      return;
    }
    const Kind key_kind = map.key().kind;
    // Tested before the entries are visited, so even an empty map with bool keys fails, while an
    // absent one has already been written as null.
    if (key_kind != Kind::kText && key_kind != Kind::kSigned && key_kind != Kind::kUnsigned) {
      throw Unsupported{std::string("json: unsupported type: ") + value.type->cpp_type->name()};
    }
    std::size_t open = 0;
    const auto entry = [&](std::string_view key, ConstRef mapped) {
      if (Omitted(key)) return;
      Member('{', level, open);
      Key(key);
      Value(mapped, level + 1);
    };
    // Integer keys take the sorting branch, since numeric order is not text order: 9 comes before
    // 10, but "10" before "9".
    if (key_kind == Kind::kText && InKeyOrder(value)) {
      // The common case, a std::map of text: its own order is the order to write.
      reflect::ForEachEntry(value, [&](ConstRef key, ConstRef mapped) {
        entry(key.type->scalar->read_text(key.ptr), mapped);
      });
    } else {
      std::vector<std::pair<KeyText, ConstRef>> entries;
      entries.reserve(map.size(value.ptr));
      reflect::ForEachEntry(value, [&](ConstRef key, ConstRef mapped) {
        entries.emplace_back(KeyText(key), mapped);
      });
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return a.first.text() < b.first.text(); });
      for (const auto& [key, mapped] : entries) entry(key.text(), mapped);
    }
    Close('{', '}', level, open);
  }

  // True when the text keys of the map come in ascending byte order by themselves.
  static bool InKeyOrder(ConstRef map) {
    bool ordered = true;
    std::optional<std::string_view> previous;
    reflect::ForEachEntry(map, [&](ConstRef key, ConstRef) {
      const std::string_view text = key.type->scalar->read_text(key.ptr);
      // Equal neighbours count as unordered too, which merely sends the map to the sort.
      if (previous && !(*previous < text)) ordered = false;
      previous = text;
    });
    return ordered;
  }

  std::string& out_;
  const Layout& layout_;
  std::string line_;
};

}  // namespace

Error AppendIndented(std::string& out, ConstRef value, const Layout& layout) {
  const std::size_t start = out.size();
  try {
    Writer(out, layout).Value(value, 0);
  } catch (const Unsupported& unsupported) {
    // Drops the partial text, such as an opened array, and keeps what the caller had in the buffer
    // before.
    out.resize(start);
    return Error(unsupported.message);
  }
  return {};
}

}  // namespace platform::json
