// Streams over a run of volumes of the input, read one after the other as one run of bytes.

#include <string>
#include <vector>

#include "gedcom/gederror.h"
#include "xrefindex/gedhash.h"

namespace {

// Opens the named file (volume -1) and its volumes up to the trailer's as one stream, and turns a
// volume and offset into a position in it. The position lookup keeps that stream in index->input,
// marked by allVolumes, so later lookups reuse it.
constexpr int kOpenAttempts = 3;  // as many as gedhash_volume makes

}  // namespace

ByteStream* gedhash_open_volume_run(const XrefIndex* index, int16_t first, int16_t last,
                                    int blocks) {
  ByteStream* s = nullptr;
  if (index != nullptr && first >= -1 && first <= last) {
    std::vector<std::string> names;
    // An int counter can pass a last of 32767, where an int16_t would wrap and never end the loop.
    for (int v = first; v <= last; ++v) {
      names.push_back(gedhash_volume_path(index, static_cast<int16_t>(v)));
    }
    // Pointers are taken only once names is complete, because its growth moves the strings and can
    // invalidate c_str().
    std::vector<const char*> paths;
    for (const std::string& name : names) paths.push_back(name.c_str());
    s = stream_open_files(paths.data(), static_cast<int>(paths.size()), blocks);
  }
  if (s == nullptr) ged_report_error(kErrFileOpen, nullptr);
  return s;
}

ByteStream* gedhash_open_volumes(const XrefIndex* index, int blocks) {
  if (index == nullptr) return gedhash_open_volume_run(nullptr, -1, -1, blocks);
  const int16_t last = index->trailerVolume > -1 ? index->trailerVolume : int16_t{-1};
  return gedhash_open_volume_run(index, -1, last, blocks);
}

int64_t gedhash_input_position(XrefIndex* index, int16_t volume, int64_t position) {
  if (index == nullptr) return -1;
  if (index->trailerVolume < 0 || volume < -1 || volume > index->trailerVolume) {
    return gedhash_volume(index, volume) == 1 ? position : -1;
  }
  // An open single-volume stream cannot serve positions across the run, so it is closed first.
  if (!index->allVolumes || index->input == nullptr) {
    if (index->input != nullptr) {
      stream_close(index->input);
      index->input = nullptr;
    }
    index->volume = -1;
    index->inputPath = gedhash_volume_path(index, -1);
    for (int attempt = 0; attempt < kOpenAttempts && index->input == nullptr; ++attempt) {
      index->input = gedhash_open_volumes(index);
      if (index->input == nullptr) ged_report_error(kErrVolumeOpen, nullptr);
    }
    index->allVolumes = index->input != nullptr;
    if (index->input == nullptr) return -1;
  }
  // Volume -1 is file 0, hence the + 1: after a 16-byte named file, offset 5 of volume 0 gives 21.
  return stream_file_start(index->input, volume + 1) + position;
}
