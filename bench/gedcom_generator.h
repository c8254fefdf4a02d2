// bench/gedcom_generator.h
// Makes synthetic lineage-linked GEDCOM 5.5 files for the benchmarks: individuals with names,
// sex, dated and placed events, sources, notes and family links, families with partners and
// children, then SOUR and NOTE records, between a HEAD and a final "0 TRLR", LF line ends.
// The same count always gives the same bytes, on any machine and library version: every choice
// is drawn from a splitmix64 sequence of a fixed seed with integer arithmetic only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Largest count accepted: the model takes about 40 bytes of memory per individual.
inline constexpr int64_t kGedgenMaxIndividuals = 100000000;

// What a generated file holds; `bytes` is -1 when the sink refused a piece.
struct GedgenCounts {
  int64_t individuals = 0;
  int64_t families = 0;
  int64_t sources = 0;
  int64_t notes = 0;
  int64_t bytes = 0;
};

// Receives the file in consecutive pieces of about 1 MiB; false stops the generation.
using GedgenSink = std::function<bool(const char* bytes, size_t length)>;

// Generates the file of `individuals` people (1 to kGedgenMaxIndividuals) into `sink`, records
// in the order HEAD, SUBM, INDI @I1@ up, FAM @F1@ up, SOUR, NOTE, TRLR. Every HUSB, WIFE, CHIL,
// FAMC, FAMS, SOUR and NOTE pointer names a record of the file, and links go both ways (a CHIL
// has its FAMC, a HUSB or WIFE its FAMS). No record reaches 2000 bytes. Counts out of range
// give all-zero counts and no output.
GedgenCounts gedgen_generate(int64_t individuals, const GedgenSink& sink);

// The whole file as one string, for tests and in-memory benchmarks.
std::string gedgen_text(int64_t individuals, GedgenCounts* counts = nullptr);
