// The picture hooks of the object kinds (installed by the graphics folder).
#include "winsys/pictures.h"

picture_hooks pictures;
