// Arbitrary grammar files driving the real actions over a small family with parents, several
// spouses, a missing family and a missing partner: the grammar loader and the walk must never
// crash or hang whatever the grammar asks for (actions under any tag, expand without shrink,
// shrink of a node never attached), and every run holds the invariants of fuzz_check_run. As
// for the conversion target, a run that completes with the application's answers is repeated
// carrying on, and must write the same "flat.out".
#include <cstdint>
#include <string>

#include "fuzz/fuzz_conversion.h"
#include "fuzz/fuzz_support.h"

namespace {

const char kFamily[] =
    "0 HEAD\n1 SOUR FUZZ\n"
    "0 @I1@ INDI\n1 NAME Hugh /Brunty/\n1 SEX M\n1 BIRT\n2 DATE ABT 1755\n2 PLAC Ulster\n"
    "1 FAMS @F1@\n"
    "0 @I2@ INDI\n1 NAME Eleanor /McClory/\n1 SEX F\n1 FAMS @F1@\n1 FAMC @F9@\n"
    "0 @I3@ INDI\n1 NAME Patrick /Bronte/\n1 SEX M\n1 BIRT\n2 DATE 17 MAR 1777\n"
    "2 PLAC County Down\n1 DEAT\n2 DATE 7 JUN 1861\n2 PLAC Haworth\n1 FAMC @F1@\n"
    "1 FAMS @F2@\n1 FAMS @F3@\n"
    "0 @I4@ INDI\n1 NAME Maria /Branwell/\n1 FAMS @F2@\n"
    "0 @I5@ INDI\n1 NAME Ann /Jones/\n1 FAMS @F3@\n1 FAMS @F4@\n"
    "0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n1 CHIL @I3@\n"
    "0 @F2@ FAM\n1 HUSB @I3@\n1 WIFE @I4@\n"
    "0 @F3@ FAM\n1 WIFE @I5@\n1 HUSB @I3@\n"
    "0 @F4@ FAM\n1 WIFE @I5@\n1 HUSB @I8@\n"
    "0 TRLR\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string grammar(reinterpret_cast<const char*>(data), size);
  ConversionRun strict = fuzz_convert(kFamily, grammar, Answer::kApplication);
  fuzz_check_run(strict, Answer::kApplication);
  ConversionRun lenient = fuzz_convert(kFamily, grammar, Answer::kCarryOn);
  fuzz_check_run(lenient, Answer::kCarryOn);
  if (strict.completed) {
    PEDI_FUZZ_CHECK(lenient.completed && lenient.status == 0, "carrying on ended another way");
    PEDI_FUZZ_CHECK(lenient.reports == strict.reports, "carrying on reported other numbers");
    PEDI_FUZZ_CHECK(lenient.flat == strict.flat, "carrying on wrote another flat.out");
  }
  return 0;
}
