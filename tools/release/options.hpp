// The release tool's option parsing: "--name value", "--name=value", "-name value" alike, flags
// without a value, repeatable options, positional arguments, and -h/-help/--help.
// Local to the tool until the shared option parser of the base library exists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tl::release {

class Options {
 public:
  explicit Options(std::string usageLine) : usageLine_(std::move(usageLine)) {}

  void Value(std::string name, std::string* out, std::string help);
  void Int(std::string name, int64_t* out, std::string help);
  void List(std::string name, std::vector<std::string>* out, std::string help);
  void Flag(std::string name, bool* out, std::string help);

  enum class Outcome { Ok, Help };
  // Fills the declared outputs; the arguments that are not options go to positional. An unknown
  // option, a missing or malformed value is an error naming it.
  [[nodiscard]] Result<Outcome> Parse(const std::vector<std::string>& args,
                                      std::vector<std::string>& positional);

  std::string Usage() const;

 private:
  enum class Kind { Value, Int, List, Flag };
  struct Option {
    std::string name;
    Kind kind;
    void* out;
    std::string help;
  };
  const Option* find(std::string_view name) const;

  std::string usageLine_;
  std::vector<Option> options_;
};

// Runs a subcommand's parse and turns its outcome into an exit code: 0 after printing help,
// 2 after printing a usage error, or -1 to go on.
int ParseOrExit(Options& opts, const std::vector<std::string>& args,
                std::vector<std::string>& positional);

}  // namespace tl::release
