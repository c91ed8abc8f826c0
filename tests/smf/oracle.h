// Independent tools as oracles for the digest and codec tests: the input is
// written to a scratch file and the command's standard output is returned.
#pragma once
#include <cstdint>
#include <random>
#include <string>

namespace smftest {

// Runs `command < input` through /bin/sh; fails the test when it exits non-zero.
std::string Filter(const std::string &command, const std::string &input);
// Runs the command line through /bin/sh the same way.
std::string Shell(const std::string &command);

// Reproducible random bytes.
std::string RandomBytes(std::size_t n, std::uint32_t seed);

// The next piece length of a random split: mostly short, sometimes long, so
// that pieces start and end everywhere inside a block.
std::uint32_t PieceLength(std::mt19937 &gen);

} // namespace smftest
