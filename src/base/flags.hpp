// Command-line options: long names written with one or two dashes, a value given as the next
// argument or after "=" ("--x v", "--x=v" and "-x v" are equal), -h/-help for the usage. The
// parser only answers; the caller prints and exits (see ParseOutcome, Report).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tl {

struct ParseOutcome {
  enum class Kind {
    Ok,    // go on
    Help,  // -h or -help: text is the usage, for standard output; exit 0
    Bad,   // an undefined or malformed option: text is the complaint and the usage, for
           // standard error; exit 2
  };
  Kind kind = Kind::Ok;
  std::string text;

  bool ok() const { return kind == Kind::Ok; }
  int ExitCode() const { return kind == Kind::Bad ? 2 : 0; }
};

// Prints outcome.text on the stream its kind belongs to; answers ExitCode().
int Report(const ParseOutcome& outcome);

// A set of defined options. Targets must outlive Parse; a target's value at definition time is
// its default. Options are parsed up to the first argument that is not one, or up to "--"; what
// follows is in Args(). Not thread-safe.
class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void String(std::string name, std::string* target, std::string usage);
  void Int(std::string name, int64_t* target, std::string usage);
  // Given alone it means true; a value must follow "=" ("--x=false").
  void Bool(std::string name, bool* target, std::string usage);

  // Replaces the first usage line ("Usage: <program> [options]").
  void SetUsageHeader(std::string header) { header_ = std::move(header); }

  // args excludes the program name.
  ParseOutcome Parse(const std::vector<std::string>& args);
  ParseOutcome Parse(int argc, const char* const* argv);

  const std::vector<std::string>& Args() const { return rest_; }
  std::string Usage() const;

 private:
  enum class Type { String, Int, Bool };
  struct Flag {
    std::string name;
    Type type;
    void* target;
    std::string usage;
    std::string defaultText;
  };
  const Flag* find(std::string_view name) const;
  ParseOutcome bad(std::string complaint) const;

  std::string program_;
  std::string header_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

// The launcher's command line: --after-update, the version a self-update replaced.
struct LauncherOptions {
  std::string AfterUpdate;
};
inline constexpr std::string_view kAfterUpdateUsage =
    "internal: the version this instance replaced, passed by the self-update";
ParseOutcome ParseLauncherOptions(std::string program, const std::vector<std::string>& args,
                                  LauncherOptions& out);

}  // namespace tl
