// bench/gedcom_shapes.h
// Makes the GEDCOM files of unusual shape that a converter must take in bounded time and
// memory: links that name records of another type, long runs of one tag, a man with 65,536
// wives, and huge records (a 100 MB line, 1,000,000 nesting levels, 1,000,000 children). The
// same name always gives the same bytes, LF line ends, between a HEAD and a final "0 TRLR".
#pragma once
#include <cstdint>
#include <string>

#include "bench/gedcom_generator.h"

struct GedshapeInfo {
  const char* name;
  const char* what;      // one line for a table
  int64_t individuals;   // INDI records: each gives at least one line of "flat.out"
  int64_t lines;         // the lines of "flat.out", its header included
};

// The shapes, in the order a benchmark runs them; `count` gets their number.
const GedshapeInfo* gedshape_list(int* count);
// Generates the shape `name` into `sink` in pieces of about 1 MiB; false for an unknown name or
// when the sink refused a piece.
bool gedshape_generate(const std::string& name, const GedgenSink& sink);
