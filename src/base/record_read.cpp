// The streaming reader of the tool files (state.json, the swap journal): the text is decoded
// straight into the record through its rows, under the same lenient rules as the parsed-document
// reader, without building a document tree. A state of many thousand files would otherwise hold
// its tree, several times the size of its text, beside the records it fills.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/record.hpp"
#include "base/strings.hpp"

namespace tl::record {

namespace {

// What is being filled: a record by its rows, a list of records, a list of texts or a map.
enum class Into { Record, List, Texts, Map };

struct Frame {
  Into into;
  void* obj = nullptr;  // the record (for a list, the record holding it)
  std::span<const Field> rows;
  const Field* field = nullptr;  // Record: the row the last key chose (nullptr: none); else the
                                 // row of the list or map
  uint64_t exact = 0;            // Record: rows given under their exact key
  std::string mapKey;
};

// The SAX consumer that fills a record. The first failure stops the parse.
class Reader {
 public:
  Reader(std::span<const Field> rows, void* record, std::string_view what)
      : rows_(rows), record_(record), what_(what) {}

  std::optional<std::string> failure;

  bool null() { return scalar(Value{.type = "null", .null = true}); }
  bool boolean(bool v) { return scalar(Value{.type = "boolean", .boolean = v}); }
  bool number_integer(int64_t v) { return scalar(Value{.type = "number", .integer = v}); }
  // As the document reader did: an unsigned value is read as the 64-bit signed one.
  bool number_unsigned(uint64_t v) {
    return scalar(Value{.type = "number", .integer = static_cast<int64_t>(v)});
  }
  bool number_float(double, const std::string&) { return scalar(Value{.type = "number"}); }
  bool string(std::string& v) { return scalar(Value{.type = "string", .text = &v}); }
  bool binary(Json::binary_t&) { return fail("json: binary values are not JSON"); }

  bool start_object(std::size_t) {
    if (!enter()) return false;
    if (skip_ > 0) return ++skip_, true;
    if (!started_) {
      started_ = true;
      return push({.into = Into::Record, .obj = record_, .rows = rows_});
    }
    Frame& top = stack_.back();
    switch (top.into) {
      case Into::List:
        return push(
            {.into = Into::Record, .obj = top.field->append(top.obj), .rows = top.field->rows()});
      case Into::Texts:
        return fail(fmt::format("{} is not a text", top.field->element));
      case Into::Map:
        return fail(fmt::format("{}.{} is not a text", top.field->path, top.mapKey));
      case Into::Record:
        break;
    }
    const Field* f = top.field;
    if (f == nullptr) return skip_ = 1, true;
    if (f->kind == Kind::Record) {
      return push({.into = Into::Record, .obj = f->open(top.obj), .rows = f->rows()});
    }
    if (f->kind == Kind::Map) {
      f->map(top.obj)->clear();
      return push({.into = Into::Map, .obj = top.obj, .field = f});
    }
    if (f->kind == Kind::List || f->kind == Kind::Texts) {
      return fail(fmt::format("{} is not an array", f->path));
    }
    return wrongType("object", *f);
  }

  bool end_object() { return leave(); }

  bool start_array(std::size_t) {
    if (!enter()) return false;
    if (skip_ > 0) return ++skip_, true;
    if (!started_) return fail(fmt::format("{} is not a JSON object", what_));
    Frame& top = stack_.back();
    switch (top.into) {
      case Into::List:
        return fail(fmt::format("{} is not an object", top.field->element));
      case Into::Texts:
        return fail(fmt::format("{} is not a text", top.field->element));
      case Into::Map:
        return fail(fmt::format("{}.{} is not a text", top.field->path, top.mapKey));
      case Into::Record:
        break;
    }
    const Field* f = top.field;
    if (f == nullptr) return skip_ = 1, true;
    if (f->kind == Kind::List) {
      f->clear(top.obj);
      return push({.into = Into::List, .obj = top.obj, .field = f});
    }
    if (f->kind == Kind::Texts) {
      f->texts(top.obj)->clear();
      return push({.into = Into::Texts, .obj = top.obj, .field = f});
    }
    if (f->kind == Kind::Record || f->kind == Kind::Map) {
      return fail(fmt::format("{} is not an object", f->path));
    }
    return wrongType("array", *f);
  }

  bool end_array() { return leave(); }

  bool key(std::string& k) {
    if (skip_ > 0) return true;
    Frame& top = stack_.back();
    if (top.into == Into::Map) {
      top.mapKey = k;
      return true;
    }
    // An exact key wins over a letter-case variant wherever either stands; keys no row names
    // are passed over.
    top.field = nullptr;
    for (size_t i = 0; i < top.rows.size(); ++i) {
      if (top.rows[i].key == k) {
        top.field = &top.rows[i];
        if (i < 64) top.exact |= uint64_t{1} << i;
        return true;
      }
    }
    for (size_t i = 0; i < top.rows.size(); ++i) {
      if (!EqualFold(top.rows[i].key, k)) continue;
      if (i >= 64 || !(top.exact & (uint64_t{1} << i))) top.field = &top.rows[i];
      break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

 private:
  struct Value {
    const char* type;  // the JSON type's name for messages
    std::optional<int64_t> integer;
    std::optional<bool> boolean;
    const std::string* text = nullptr;
    bool null = false;
  };

  // The bound on nesting every document we read has; only a value passed over can get near it.
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    return fail(fmt::format("json: nested deeper than {} levels", kMaxJsonDepth));
  }
  bool leave() {
    --depth_;
    if (skip_ > 0) {
      --skip_;
    } else {
      stack_.pop_back();
    }
    return true;
  }
  bool fail(std::string message) {
    if (!failure) failure = std::move(message);
    return false;
  }
  bool wrongType(std::string_view type, const Field& f) {
    const char* want = f.kind == Kind::Text || f.kind == Kind::Digest ? "string"
                       : f.kind == Kind::Int                          ? "int64"
                                                                      : "bool";
    return fail(
        fmt::format("json: cannot unmarshal {} into field {} of type {}", type, f.key, want));
  }
  bool push(Frame f) {
    stack_.push_back(std::move(f));
    return true;
  }

  bool scalar(const Value& v) {
    if (skip_ > 0) return true;
    if (!started_) return fail(fmt::format("{} is not a JSON object", what_));
    Frame& top = stack_.back();
    switch (top.into) {
      case Into::List:
        if (!v.null) return fail(fmt::format("{} is not an object", top.field->element));
        top.field->append(top.obj);
        return true;
      case Into::Texts:
        if (!v.text) return fail(fmt::format("{} is not a text", top.field->element));
        top.field->texts(top.obj)->push_back(*v.text);
        return true;
      case Into::Map: {
        auto& map = *top.field->map(top.obj);
        if (v.null) {
          map[top.mapKey];
        } else if (v.text) {
          map[top.mapKey] = *v.text;
        } else {
          return fail(fmt::format("{}.{} is not a text", top.field->path, top.mapKey));
        }
        return true;
      }
      case Into::Record:
        break;
    }
    const Field* f = top.field;
    if (f == nullptr || v.null) return true;
    switch (f->kind) {
      case Kind::Text:
        if (!v.text) break;
        // Copied, not moved: the parser keeps the room of its buffer for the next text.
        *f->text(top.obj) = *v.text;
        return true;
      case Kind::Int:
        if (!v.integer) break;
        *f->integer(top.obj) = *v.integer;
        return true;
      case Kind::Bool:
        if (!v.boolean) break;
        *f->flag(top.obj) = *v.boolean;
        return true;
      case Kind::Digest:
        if (!v.text) break;
        // Lenient as the rest of these files: a text that is no hash vouches for nothing.
        *f->digest(top.obj) = Sha256Digest::FromHex(*v.text).value_or(Sha256Digest{});
        return true;
      case Kind::List:
      case Kind::Texts:
        return fail(fmt::format("{} is not an array", f->path));
      case Kind::Record:
      case Kind::Map:
        return fail(fmt::format("{} is not an object", f->path));
    }
    return wrongType(v.type, *f);
  }

  std::span<const Field> rows_;
  void* record_;
  std::string_view what_;
  std::vector<Frame> stack_;
  bool started_ = false;
  int depth_ = 0;
  int skip_ = 0;  // nesting of a value being passed over
};

// Where the parser's bytes come from: a text held whole, or one that a read function hands over
// piece by piece through a buffer of ours.
class Pieces {
 public:
  explicit Pieces(std::string_view text) : text_(text) {}
  explicit Pieces(const std::function<Result<size_t>(std::span<char>)>& read)
      : read_(&read), buffer_(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {}

  // The next piece of the text, empty at its end. A failed read ends the text; its error is kept
  // for the caller.
  std::string_view next() {
    if (read_ == nullptr) return std::exchange(text_, {});
    if (done_) return {};
    auto n = (*read_)(std::span<char>(buffer_.get(), kBufferBytes));
    if (!n || *n == 0) {
      if (!n) error = n.error();
      done_ = true;
      return {};
    }
    return {buffer_.get(), *n};
  }

  std::optional<Error> error;

 private:
  static constexpr size_t kBufferBytes = 64 << 10;

  std::string_view text_;
  const std::function<Result<size_t>(std::span<char>)>* read_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  bool done_ = false;
};

// The parser's view of Pieces: a single-pass iterator over the piece at hand, which fetches the
// next one when it runs out; the default one is the end. The parser asks for every byte whether
// it is at the end, so that question is kept as small as a pointer's.
class PieceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  PieceIterator() = default;
  explicit PieceIterator(Pieces* pieces) : pieces_(pieces) {}

  reference operator*() const { return *at_; }
  PieceIterator& operator++() {
    ++at_;
    return *this;
  }
  PieceIterator operator++(int) {
    PieceIterator before = *this;
    ++at_;
    return before;
  }
  // Only ever compared with the end.
  friend bool operator==(const PieceIterator& a, const PieceIterator& b) {
    return a.pieces_ != nullptr ? a.atEnd() : b.atEnd();
  }

 private:
  bool atEnd() const { return at_ == end_ && (pieces_ == nullptr || !refill()); }
  // Out of line: the comparison it sits behind is made for every byte.
  [[gnu::noinline]] bool refill() const {
    const std::string_view piece = pieces_->next();
    at_ = piece.data();
    end_ = piece.data() + piece.size();
    return !piece.empty();
  }

  Pieces* pieces_ = nullptr;
  // The piece at hand; the comparison with the end moves on to the next.
  mutable const char* at_ = nullptr;
  mutable const char* end_ = nullptr;
};

// The one decoder under both entry points. One parser over one kind of input also keeps this
// file within what the compiler inlines: a second instantiation of the parser here left the
// per-byte read of both out of line, a tenth slower.
Status decode(Pieces& pieces, std::span<const Field> rows, void* record, std::string_view what) {
  Reader reader(rows, record, what);
  try {
    // Strict: nothing but white space may follow the document.
    Json::sax_parse(PieceIterator(&pieces), PieceIterator(), &reader,
                    nlohmann::detail::input_format_t::json, /*strict=*/true);
  } catch (const Json::exception& e) {
    reader.failure = e.what();
  }
  // A text cut short by a failed read is reported as that failure, not as the parse error the
  // cut makes.
  if (pieces.error) return Fail(*pieces.error);
  if (reader.failure) return Fail(Error(*reader.failure));
  return {};
}

}  // namespace

Status DecodeText(std::string_view text, std::span<const Field> rows, void* record,
                  std::string_view what) {
  Pieces whole(text);
  return decode(whole, rows, record, what);
}

Status DecodeStream(const std::function<Result<size_t>(std::span<char>)>& read,
                    std::span<const Field> rows, void* record, std::string_view what) {
  Pieces pieces(read);
  return decode(pieces, rows, record, what);
}

}  // namespace tl::record
