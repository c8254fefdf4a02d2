// The input as the record loop reads it: every volume the scan went through, as one stream.

#include <string>
#include <vector>

#include "gedcom/gederror.h"
#include "xrefindex/gedhash.h"

ByteStream* gedhash_open_volumes(const XrefIndex* index) {
  ByteStream* s = nullptr;
  if (index != nullptr && index->trailerVolume >= -1) {
    std::vector<std::string> names;
    for (int v = -1; v <= index->trailerVolume; ++v) {
      names.push_back(gedhash_volume_path(index, static_cast<int16_t>(v)));
    }
    std::vector<const char*> paths;
    for (const std::string& name : names) paths.push_back(name.c_str());
    s = stream_open_files(paths.data(), static_cast<int>(paths.size()));
  }
  if (s == nullptr) ged_report_error(kErrFileOpen, nullptr);
  return s;
}
