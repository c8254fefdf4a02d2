// The soundex coder on arbitrary names: six digits or six hyphens, the same code without the
// blanks and in upper case, and a comparison that agrees with the codes.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "soundex/soundex.h"

namespace {

// Fills the buffer with 'x' first, so that a write just past the NUL at code[6] shows as a changed
// code[7].
std::string code_of(const std::string& name) {
  char code[16];
  std::memset(code, 'x', sizeof code);
  soundex_code(name.c_str(), code);
  PEDI_FUZZ_CHECK(code[6] == '\0' && code[7] == 'x', "the code is not six characters and a NUL");
  std::string text(code, 6);
  const bool digits = text.find_first_not_of("0123456789") == std::string::npos;
  PEDI_FUZZ_CHECK(digits || text == "------", "the code " + text);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  // The input carries no closing NUL of its own, so strnlen bounds both names: "Ann", a NUL and
  // "Bob" give split 3 and other "Bob". Without a NUL in the input, other is empty.
  const size_t split = strnlen(text, size);
  const std::string name(text, split);
  const std::string other = split < size ? std::string(text + split + 1, strnlen(text + split + 1, size - split - 1)) : "";

  const std::string code = code_of(name);
  std::string blankless;
  std::string shouted;
  for (char c : name) {
    if (c != ' ') blankless += c;
    shouted += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  PEDI_FUZZ_CHECK(code_of(blankless) == code, "blanks change the code");
  PEDI_FUZZ_CHECK(code_of(shouted) == code, "letter case changes the code");
  PEDI_FUZZ_CHECK(code_of(name) == code, "the same name, another code");

  const std::string otherCode = code_of(other);
  // A first name without a code wants 1, even against another without one. '-' sorts below the
  // digits, so a coded name against a codeless one wants 1 too, by the plain string comparison.
  int want = code[0] == '-' ? 1 : code < otherCode ? -1 : code > otherCode ? 1 : 0;
  PEDI_FUZZ_CHECK(soundex_compare(name.c_str(), other.c_str()) == want, "compare disagrees with the codes");
  PEDI_FUZZ_CHECK(soundex_compare(name.c_str(), name.c_str()) == (code[0] == '-' ? 1 : 0), "a name against itself");
  return 0;
}
