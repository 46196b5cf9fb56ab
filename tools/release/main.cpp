/*
 * Passes the arguments after the program name to Run and returns its exit code.
 */
#include <string>
#include <vector>

#include "release.hpp"

int main(int argc, char** argv) {
  return tl::release::Run(std::vector<std::string>(argv + 1, argv + argc));
}
