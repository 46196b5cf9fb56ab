// The text writer of the tool files: a record written through its rows straight into one string,
// the text the document library prints with two-space indentation, without a document tree
// between. The length is measured in a first walk so that the string is allocated once: the state
// of a large install is several megabytes, which a growing string would hold up to twice over.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "base/record.hpp"
#include "base/utf8.hpp"

namespace tl::record {

namespace {

// Counts what it is given; the first walk.
struct Measure {
  size_t size = 0;
  void put(char) { ++size; }
  void put(std::string_view s) { size += s.size(); }
};

// Appends to a string reserved from the first walk's count.
struct Append {
  std::string& out;
  void put(char c) { out.push_back(c); }
  void put(std::string_view s) { out.append(s); }
};

template <class Out>
class Writer {
 public:
  explicit Writer(Out& out) : out_(out) {}

  std::optional<std::string> failure;

  void record(std::span<const Field> rows, const void* rec, int level) {
    void* r = const_cast<void*>(rec);
    bool first = true;
    for (const Field& f : rows) {
      if (f.omit == Omit::WhenEmpty && IsEmpty(f, rec)) continue;
      const void* child = nullptr;
      if (f.kind == Kind::Record && (child = f.peek(rec)) == nullptr) continue;
      out_.put(first ? "{\n" : ",\n");
      first = false;
      indent(level + 1);
      text(f.key);
      out_.put(": ");
      switch (f.kind) {
        case Kind::Text:
          text(*f.text(r));
          break;
        case Kind::Int:
          integer(*f.integer(r));
          break;
        case Kind::Bool:
          out_.put(*f.flag(r) ? "true" : "false");
          break;
        case Kind::Digest:
          digest(*f.digest(r));
          break;
        case Kind::Record:
          record(f.rows(), child, level + 1);
          break;
        case Kind::List:
          list(f, rec, level + 1);
          break;
        case Kind::Texts:
          texts(*f.texts(r), level + 1);
          break;
        case Kind::Map:
          map(*f.map(r), level + 1);
          break;
      }
    }
    close(first, '{', '}', level);
  }

 private:
  void list(const Field& f, const void* rec, int level) {
    const size_t n = f.count(rec);
    if (n == 0 && f.omit == Omit::NullWhenEmpty) return out_.put("null");
    for (size_t i = 0; i < n; ++i) {
      out_.put(i == 0 ? "[\n" : ",\n");
      indent(level + 1);
      record(f.rows(), f.item(rec, i), level + 1);
    }
    close(n == 0, '[', ']', level);
  }

  void texts(const std::vector<std::string>& items, int level) {
    for (size_t i = 0; i < items.size(); ++i) {
      out_.put(i == 0 ? "[\n" : ",\n");
      indent(level + 1);
      text(items[i]);
    }
    close(items.empty(), '[', ']', level);
  }

  void map(const TextMap& items, int level) {
    bool first = true;
    for (const auto& [k, v] : items) {
      out_.put(first ? "{\n" : ",\n");
      first = false;
      indent(level + 1);
      text(k);
      out_.put(": ");
      text(v);
    }
    close(first, '{', '}', level);
  }

  // An empty container stays on its line; a filled one closes on a line of its own.
  void close(bool empty, char open, char end, int level) {
    if (empty) {
      out_.put(open);
    } else {
      out_.put('\n');
      indent(level);
    }
    out_.put(end);
  }

  // Hex digits need no escaping, nor a string of their own on the heap.
  void digest(const Sha256Digest& d) {
    std::array<char, 64> buf;
    out_.put('"');
    out_.put(d.HexInto(buf));
    out_.put('"');
  }

  void indent(int level) {
    for (int i = 0; i < level; ++i) out_.put("  ");
  }

  void integer(int64_t v) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out_.put(std::string_view(buf, end - buf));
  }

  // Escaped as the library escapes (short forms, other control characters as \u00xx, everything
  // else as it is); a text that is not UTF-8 is refused rather than altered.
  void text(std::string_view s) {
    out_.put('"');
    size_t plain = 0;  // start of the run not yet written
    for (size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        char32_t rune;
        const size_t n = DecodeRune(s, i, rune);
        if (n == 0) {
          if (!failure) failure = fmt::format("invalid UTF-8 byte at index {}: 0x{:02X}", i, c);
          return;
        }
        i += n;
        continue;
      }
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      out_.put(s.substr(plain, i - plain));
      switch (c) {
        case '"':
          out_.put("\\\"");
          break;
        case '\\':
          out_.put("\\\\");
          break;
        case '\b':
          out_.put("\\b");
          break;
        case '\f':
          out_.put("\\f");
          break;
        case '\n':
          out_.put("\\n");
          break;
        case '\r':
          out_.put("\\r");
          break;
        case '\t':
          out_.put("\\t");
          break;
        default:
          out_.put(fmt::format("\\u{:04x}", c));
          break;
      }
      plain = ++i;
    }
    out_.put(s.substr(plain));
    out_.put('"');
  }

  Out& out_;
};

}  // namespace

Result<std::string> EncodeText(std::span<const Field> rows, const void* record,
                               std::string_view end) {
  Measure measure;
  Writer<Measure> sizing(measure);
  sizing.record(rows, record, 0);
  if (sizing.failure) return Fail(Error(*sizing.failure));
  std::string out;
  out.reserve(measure.size + end.size());
  Append append{out};
  Writer<Append>(append).record(rows, record, 0);
  out.append(end);
  return out;
}

}  // namespace tl::record
