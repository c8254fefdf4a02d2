// The whole conversion of arbitrary GEDCOM bytes (and of mutated real files) with the shipped
// grammar, once with the application's answers and once carrying on after every report. Both
// runs hold the invariants of fuzz_check_run; when the first one completes, every report was
// one the application ignores, so the second must write the same "flat.out" byte for byte (which
// also shows that nothing of one in-process run leaks into the next).
#include <cstdint>
#include <string>

#include "fuzz/fuzz_conversion.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string gedcom(reinterpret_cast<const char*>(data), size);
  ConversionRun strict = fuzz_convert(gedcom, fuzz_shipped_grammar(), Answer::kApplication);
  fuzz_check_run(strict, Answer::kApplication);
  ConversionRun lenient = fuzz_convert(gedcom, fuzz_shipped_grammar(), Answer::kCarryOn);
  fuzz_check_run(lenient, Answer::kCarryOn);
  if (strict.completed) {
    PEDI_FUZZ_CHECK(lenient.completed && lenient.status == 0, "carrying on ended another way");
    PEDI_FUZZ_CHECK(lenient.reports == strict.reports, "carrying on reported other numbers");
    PEDI_FUZZ_CHECK(lenient.flat == strict.flat, "carrying on wrote another flat.out");
  }
  return 0;
}
