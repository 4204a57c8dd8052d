// Pictures for the object kinds: image objects read picture files and draw image
// strings with the picture code of the graphics folder, which installs these hooks
// when it is linked in. Null hooks: image objects have no pictures (reading a file
// raises 7104, nothing is drawn).
#pragma once
#include <cstdint>
#include <string>

#include "toolkit/toolkit.h"

struct picture_hooks {
  // Reads the picture file a program names (its contents decide the format) into the
  // image-string form; *kind receives the format's name. Raises 9003 when the file
  // cannot be opened and 7104 when it is not a picture this machine reads.
  std::string (*read_file)(const std::string& name, std::string* kind) = nullptr;
  // Decodes an image string for drawing (null for the empty string; raises 7104 when
  // the string is not a picture). The caller destroys the image.
  tk::image (*decode)(const std::string& s) = nullptr;
};
extern picture_hooks pictures;
